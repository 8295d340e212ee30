/*
 * Keeps one process-wide, mutex-guarded map from file name, compared ignoring case, to the
 * embedded entries that each table adds at start-up.
 */
#include <os/BuiltinResource.h>

#include <strings.h>

#include <map>
#include <mutex>
#include <string>

namespace os {

namespace {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, const BuiltinResourceEntry*, CaseLess> byName;
};

// Never destroyed: a lookup may come while static objects are being torn down.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

BuiltinResourceTable::BuiltinResourceTable(const BuiltinResourceEntry* entries, int count) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  // emplace leaves an existing name untouched, so the first table to add a name wins.
  for (int i = 0; i < count; i++)
    r.byName.emplace(entries[i].name, &entries[i]);
}

BuiltinResource findBuiltinResource(const char* name) {
  // A null name finds nothing.
  if (!name) return {};
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.byName.find(name);
  if (it == r.byName.end()) return {};
  // A negative size reads as 0.
  return {it->second->size > 0 ? it->second->size : 0, it->second->data};
}

}  // namespace os
