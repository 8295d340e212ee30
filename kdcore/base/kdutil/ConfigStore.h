// A configuration store: loads parameter values from a persistent place into a parameter
// group at the priorities of their sources, and writes changed values back.

#pragma once

namespace plat {
class ConfigParameter;
class Configuration;
}  // namespace plat

namespace kdutil {

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;

  // The machine-wide common values (5), the application's own (10), then, withPolicy, the
  // policies (30 and 40). A null group is the global group.
  virtual void loadAll(bool withPolicy, plat::Configuration* group);
  // One priority below the policies.
  virtual void load(int priority, plat::Configuration* group) = 0;
  virtual void loadPolicy(plat::Configuration* group) = 0;
  // Writes every parameter of group's tree whose value differs from reference's.
  virtual void save(plat::Configuration* group, const plat::Configuration& reference) = 0;
  virtual void saveParameter(plat::ConfigParameter* parameter) = 0;
  // Never fails: a value that cannot be removed stays.
  virtual void removeParameter(plat::ConfigParameter* parameter) = 0;
  virtual bool exists() = 0;
};

}  // namespace kdutil
