// Authentication flows: the ways a viewer may authenticate. A flow is a sequence of methods,
// all of which must succeed; an empty flow stands for "None".

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <set>
#include <vector>

namespace kdauth {

struct SAuthFlowEntry {
  std::uint16_t method;
  plat::String name;  // the configuration name, as written
};

using SAuthFlow = std::vector<SAuthFlowEntry>;

class SAuthFlows : public std::vector<SAuthFlow> {
 public:
  using std::vector<SAuthFlow>::vector;

  // The names of the first entries of every non-empty flow; with method >= 0 only of the flows
  // that begin with that method.
  std::vector<plat::String> firstNames(int method) const;
  // Flows that begin with (method, name) lose that entry; every other flow goes. At least one
  // flow must remain.
  void advance(int method, const char* name);
  // Removes every flow that contains any of the methods.
  void removeContaining(const std::set<int>& methods);
  std::set<plat::String> allMethodNames() const;
  bool containsMethod(int method) const;
  bool containsName(const char* name) const;
  bool hasEmptyFlow() const;
};

}  // namespace kdauth
