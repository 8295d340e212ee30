// Where a connected cloud connection goes: the far end ("to") and the relay in between ("via"),
// either of which may be unknown. Shared between the connection and its connector, which names
// the connection method from it. Owner thread only.

#pragma once

#include <plat/String.h>

namespace hosted {

class HostedPathDescription {
 public:
  // The method text: localised ("Cloud connection relayed via ... to ..."), or the fixed
  // English form for logs ("Hosted (via ... to ...)").
  plat::String describe(bool localised) const;

  plat::String to;
  plat::String via;
};

// The "hosted" catalogue of the path texts; registered once.
void registerHostedTranslations();

}  // namespace hosted
