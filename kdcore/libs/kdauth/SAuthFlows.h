// Authentication flows: the ways a viewer may authenticate. A flow is a sequence of methods,
// all of which must succeed; an empty flow stands for "None".

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace kdauth {

struct SAuthFlowEntry {
  std::uint16_t method;
  plat::String name;  // the configuration name, as written
};

using SAuthFlow = std::vector<SAuthFlowEntry>;
using SAuthFlows = std::vector<SAuthFlow>;

}  // namespace kdauth
