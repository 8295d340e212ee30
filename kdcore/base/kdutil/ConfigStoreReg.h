// The configuration store in the registry. One store exists per process; the product start-up
// decides whether it serves the user or the whole machine.
//
//   Software\<company>\common                   machine root    priority 5 (machine store)
//   Software\<company>\<application>            store's root    priority 10; saved values
//   Software\Policies\<company>\<application>   user root       priority 30 (user store)
//   Software\Policies\<company>\<application>   machine root    priority 40
//
// Values of secret parameters are written as secret registry values, readable by the key's
// owner only.

#pragma once

#include <kdutil/ConfigStore.h>

namespace os {
class RegKey;
}

namespace kdutil {

class ConfigStoreReg : public ConfigStore {
 public:
  explicit ConfigStoreReg(bool machine) : machine_(machine) {}

  void load(int priority, plat::Configuration* group) override;
  void loadPolicy(plat::Configuration* group) override;
  void save(plat::Configuration* group, const plat::Configuration& reference) override;
  // The writing of save into a key the caller opened.
  void saveChanged(os::RegKey& key, plat::Configuration* group,
                   const plat::Configuration& reference);
  void saveParameter(plat::ConfigParameter* parameter) override;
  void removeParameter(plat::ConfigParameter* parameter) override;
  bool exists() override;

 private:
  // Opens the application key, created when missing, private to the user (user store) or to
  // root (machine store).
  void openAppKey(os::RegKey& key);

  bool machine_;
};

}  // namespace kdutil
