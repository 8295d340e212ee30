/*
 * Loads and saves configuration parameters in the registry, under the machine root or the current
 * user's root depending on machine_. Loading reads preferences at a priority the caller gives, and
 * policy at the two fixed policy priorities. Saving opens, or creates, the application's private
 * key Software\<company>\<app> and writes only parameters whose value string differs from a
 * reference configuration. A null group means the global configuration everywhere.
 */
#include <kdutil/ConfigStoreReg.h>

#include <os/AppInfo.h>
#include <os/ConfigReg.h>
#include <os/RegKey.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/Exception.h>

namespace kdutil {

namespace {

os::RegRoot rootOf(bool machine) {
  return machine ? os::RegRoot::localMachine : os::RegRoot::currentUser;
}

void readKey(int priority, plat::Configuration* group, os::RegRoot root) {
  os::RegKey key(os::KEY_READ);
  key.open(root, nullptr, os::KEY_READ);
  os::ConfigReg::readKey(priority, group, key);
}

plat::String appKeyPath() {
  return plat::strFormat("Software\\%s\\%s", os::AppInfo::company(), os::AppInfo::app());
}

plat::Configuration* orGlobal(plat::Configuration* group) {
  return group ? group : plat::Configuration::global();
}

}  // namespace

void ConfigStoreReg::load(int priority, plat::Configuration* group) {
  // Policy priorities belong to loadPolicy alone; passing one here fails the assertion, as the
  // death test checks.
  PLAT_ASSERT(!plat::isPriorityPolicy(priority));
  readKey(priority, orGlobal(group), rootOf(machine_));
}

void ConfigStoreReg::loadPolicy(plat::Configuration* group) {
  // User policy is read only for the user store; the machine store reads machine policy alone.
  if (!machine_) readKey(plat::kPriorityUserPolicy, orGlobal(group), os::RegRoot::currentUser);
  readKey(plat::kPriorityMachinePolicy, orGlobal(group), os::RegRoot::localMachine);
}

void ConfigStoreReg::openAppKey(os::RegKey& key) {
  os::RegKey root(os::KEY_ALL_ACCESS);
  root.open(rootOf(machine_), nullptr, os::KEY_ALL_ACCESS);
  // The key is created below the same root that load reads from, so what save writes, load finds
  // again.
  key.createPrivateKey(root, appKeyPath().c_str(), !machine_, true);
}

void ConfigStoreReg::save(plat::Configuration* group, const plat::Configuration& reference) {
  os::RegKey key(os::KEY_ALL_ACCESS);
  openAppKey(key);
  saveChanged(key, group, reference);
}

void ConfigStoreReg::saveChanged(os::RegKey& key, plat::Configuration* group,
                                 const plat::Configuration& reference) {
  for (plat::ParameterIterator it(orGlobal(group), true); it.current(); it.next()) {
    plat::ConfigParameter* p = it.current();
    plat::ConfigParameter* ref = reference.get(p->getName(), true);
    // Parameters the reference lacks are skipped, so they are never saved.
    if (!ref) continue;
    plat::String value = p->getValueString();
    // Only values that differ from the reference are written. An unchanged value already in the
    // key stays there and is not removed.
    if (ref->getValueString() != value)
      key.setString(p->getName(), value.c_str(), false, p->isSecret());
  }
}

void ConfigStoreReg::saveParameter(plat::ConfigParameter* parameter) {
  os::RegKey key(os::KEY_ALL_ACCESS);
  openAppKey(key);
  key.setString(parameter->getName(), parameter->getValueString().c_str(), false,
                parameter->isSecret());
}

void ConfigStoreReg::removeParameter(plat::ConfigParameter* parameter) {
  try {
    os::RegKey key(os::KEY_ALL_ACCESS);
    openAppKey(key);
    key.deleteValue(parameter->getName());
  } catch (const plat::Exception&) {
  }
}

bool ConfigStoreReg::exists() {
  // Only tests whether the key exists; unlike save, it never creates it.
  return os::RegKey::keyExists(rootOf(machine_), appKeyPath().c_str());
}

}  // namespace kdutil
