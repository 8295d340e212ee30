/*
 * Loads a group's values from the common and preference priorities, then the policies when asked.
 */
#include <kdutil/ConfigStore.h>

#include <plat/ConfigParameter.h>

namespace kdutil {

void ConfigStore::loadAll(bool withPolicy, plat::Configuration* group) {
  load(plat::kPriorityCommon, group);
  load(plat::kPriorityPreference, group);
  if (withPolicy) loadPolicy(group);
}

}  // namespace kdutil
