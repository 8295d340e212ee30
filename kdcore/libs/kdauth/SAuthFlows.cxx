/*
 * Keeps the set of authentication flows a connection may still complete. Each flow is a list of
 * (method, name) entries, and an empty flow means every step of it has passed. `firstNames` gives
 * the entries that can be offered next. `advance` and `removeContaining` shrink the set after a
 * method succeeds or fails. The containment queries scan every entry of every flow.
 */
#include <kdauth/SAuthFlows.h>

#include <plat/Assertion.h>

#include <algorithm>
#include <cstring>

namespace kdauth {

namespace {

// A null C string on either side counts as empty, so null and "" compare equal.
bool sameName(const plat::String& a, const char* b) {
  return strcmp(a.c_str() ? a.c_str() : "", b ? b : "") == 0;
}

}  // namespace

// With flows [(1,"m1"),(2,"m2")], [(3,"m3")] and [], method -1 gives {"m1","m3"} and method 3
// gives {"m3"}; empty flows never contribute a name.
std::vector<plat::String> SAuthFlows::firstNames(int method) const {
  std::vector<plat::String> names;
  for (const SAuthFlow& flow : *this)
    if (!flow.empty() && (method < 0 || flow.front().method == method))
      names.push_back(flow.front().name);
  return names;
}

void SAuthFlows::advance(int method, const char* name) {
  // Only flows whose first entry matches both number and name survive; e.g. [1,2],[3] with
  // (1,"m1") keeps [1,2] alone.
  std::erase_if(*this, [&](const SAuthFlow& flow) {
    return flow.empty() || flow.front().method != method || !sameName(flow.front().name, name);
  });
  // Survivors drop their matched head, so [1,2] becomes [2]; a one-entry flow becomes empty, which
  // hasEmptyFlow then reports as complete.
  for (SAuthFlow& flow : *this)
    flow.erase(flow.begin());
  PLAT_ASSERT_MSG(!empty(), "!empty()");
}

void SAuthFlows::removeContaining(const std::set<int>& methods) {
  // A method anywhere in a flow removes it, not only at its head.
  std::erase_if(*this, [&](const SAuthFlow& flow) {
    return std::any_of(flow.begin(), flow.end(),
                       [&](const SAuthFlowEntry& e) { return methods.contains(e.method); });
  });
}

std::set<plat::String> SAuthFlows::allMethodNames() const {
  // A set, so names shared by several flows appear once, sorted.
  std::set<plat::String> names;
  for (const SAuthFlow& flow : *this)
    for (const SAuthFlowEntry& e : flow)
      names.insert(e.name);
  return names;
}

bool SAuthFlows::containsMethod(int method) const {
  for (const SAuthFlow& flow : *this)
    for (const SAuthFlowEntry& e : flow)
      if (e.method == method) return true;
  return false;
}

bool SAuthFlows::containsName(const char* name) const {
  for (const SAuthFlow& flow : *this)
    for (const SAuthFlowEntry& e : flow)
      if (sameName(e.name, name)) return true;
  return false;
}

// True once some flow has no steps left, which callers treat as authentication being complete.
bool SAuthFlows::hasEmptyFlow() const {
  return std::any_of(begin(), end(), [](const SAuthFlow& f) { return f.empty(); });
}

}  // namespace kdauth
