/*
 * Keeps each feature in its manager's list from construction to destruction, and turns a switch
 * change into a log line, the feature's own reaction and listener calls in a fixed order. The
 * manager switches features by name, all at once or through a selector, and deletes whatever is
 * still registered when it is destroyed.
 */
#include <feature/Feature.h>

#include <plat/LogSrc.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace feature {

namespace {

plat::LogSrc featureLog("Feature");
plat::LogSrc featureMgrLog("FeatureMgr");

// Every live manager, added on construction and removed on destruction; being a function-local
// static, it is built on first use.
std::set<FeatureManager*>& managers() {
  static std::set<FeatureManager*> all;
  return all;
}

}  // namespace

Feature::Feature(const char* name, FeatureManager* manager) : manager_(manager), name_(name) {
  manager_->features_.push_back(this);
}

Feature::~Feature() {
  std::erase(manager_->features_, this);
}

void Feature::setEnabled(bool flag) {
  // Setting the current switch value again announces nothing.
  if (flag == enabled_) return;
  enabled_ = flag;
  // Switching on while isEnabled still returns false is logged as a failed enable.
  featureLog.debug("%s %s%s", flag ? "Enable" : "Disable", name(),
                   flag && !isEnabled() ? " (failed)" : "");
  announceState();
}

void Feature::announceState() {
  if (isEnabled()) enabledChanged();
  // A copy: a listener may remove itself.
  const std::vector<Listener*> listeners = listeners_;
  for (Listener* l : listeners)
    l->featureChanged(this);
  if (!isEnabled()) enabledChanged();
}

void Feature::addRemoveListener(Listener* listener, bool add) {
  if (add)
    listeners_.push_back(listener);
  else
    std::erase(listeners_, listener);
}

FeatureManager::FeatureManager() {
  managers().insert(this);
}

FeatureManager::~FeatureManager() {
  // Features go first, while the manager is still whole, because each feature's destructor reaches
  // back into features_.
  deleteFeatures();
  managers().erase(this);
}

void FeatureManager::deleteFeatures() {
  // The loop ends because each deleted feature's destructor erases itself from features_.
  while (!features_.empty())
    delete features_.back();
}

void FeatureManager::setFeatureEnabled(const char* name, bool flag) {
  if (Feature* f = findFeature(name)) {
    f->setEnabled(flag);
    return;
  }
  featureMgrLog.error("Cannot enable unknown feature: %s", name ? name : "");
}

void FeatureManager::enableAll(bool flag) {
  // Works on a copy so that listeners that add or delete features do not disturb the loop.
  const std::vector<Feature*> all = features_;
  for (Feature* f : all)
    f->setEnabled(flag);
}

void FeatureManager::enableSelected(Selector& selector) {
  std::vector<Feature*> selected, others;
  for (Feature* f : features_)
    (selector.isSelected(f->name()) ? selected : others).push_back(f);
  for (Feature* f : others)
    f->setEnabled(false);
  for (Feature* f : selected)
    f->setEnabled(true);
}

Feature* FeatureManager::findFeature(const char* name) const {
  for (Feature* f : features_)
    if (name && strcmp(f->name(), name) == 0) return f;
  return nullptr;
}

}  // namespace feature
