#include <sui/SUiModule.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sui {

SUiModule::SUiModule(const char* name, SUiModuleMgr* app) : app(app), name_(name ? name : "") {
  app->modules_.push_back(this);
}

SUiModule::~SUiModule() {
  app->modules_.remove(this);
}

bool SUiModuleMgr::isFeatureEnabled(const char* name) const {
  auto it = features_.find(name ? name : "");
  return it != features_.end() && it->second.enabled;
}

// A module may delete itself or another while it is called: each is called only while it is
// still in the list.
template <typename Fn>
void SUiModuleMgr::forEachModule(Fn fn) {
  const std::vector<SUiModule*> order(modules_.begin(), modules_.end());
  for (SUiModule* module : order)
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) fn(module);
}

void SUiModuleMgr::broadcastDesktopStarted(bool started) {
  forEachModule([started](SUiModule* m) { m->desktopStarted(started); });
}

void SUiModuleMgr::updateFeatures(const FeatureMap& features) {
  if (&features != &features_) features_ = features;
  forEachModule([](SUiModule* m) { m->notify7(); });
}

SUiModule* SUiModuleMgr::findModule(const char* name) const {
  for (SUiModule* module : modules_)
    if (std::strcmp(module->name(), name ? name : "") == 0) return module;
  return nullptr;
}

}  // namespace sui
