// Named features that can be switched on and off at run time, and the manager that holds them.
// A feature's effective state (isEnabled) may depend on more than its switch; enabledChanged is
// its own reaction to a change, listeners hear of it after the feature came on and before it
// goes off. Main thread only.

#pragma once

#include <plat/String.h>

#include <vector>

namespace feature {

class FeatureManager;

class Feature {
 public:
  class Listener {
   public:
    virtual void featureChanged(Feature* feature) = 0;

   protected:
    virtual ~Listener() = default;
  };

  // Registers with manager, which deletes it if it is still registered at the end.
  Feature(const char* name, FeatureManager* manager);
  virtual ~Feature();
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  virtual bool isEnabled() { return enabled_; }
  virtual void enabledChanged() {}

  void setEnabled(bool flag);
  // Re-runs the reaction and the listeners after a condition inside isEnabled changed.
  void announceState();
  // Adding twice adds twice; removing removes every entry.
  void addRemoveListener(Listener* listener, bool add);

  const char* name() const { return name_.c_str(); }
  // The switch as last set.
  bool switchedOn() const { return enabled_; }
  FeatureManager* manager() const { return manager_; }

 private:
  FeatureManager* manager_;
  plat::String name_;
  std::vector<Listener*> listeners_;
  bool enabled_ = false;
};

class FeatureManager {
 public:
  class Selector {
   public:
    virtual bool isSelected(const char* name) = 0;

   protected:
    virtual ~Selector() = default;
  };

  FeatureManager();
  // Deletes the features still registered, last first.
  virtual ~FeatureManager();
  FeatureManager(const FeatureManager&) = delete;
  FeatureManager& operator=(const FeatureManager&) = delete;

  // Exact (case-sensitive) name; an unknown one is only logged.
  virtual void setFeatureEnabled(const char* name, bool flag);
  void enableAll(bool flag);
  // The others off first, then the selected on.
  void enableSelected(Selector& selector);
  Feature* findFeature(const char* name) const;

  const std::vector<Feature*>& features() const { return features_; }

 protected:
  // Deletes the registered features, last first.
  void deleteFeatures();

 private:
  friend class Feature;
  std::vector<Feature*> features_;
};

}  // namespace feature
