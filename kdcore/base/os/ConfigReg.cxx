/*
 * Feeds registry values into a configuration group. readKey opens the key for a priority and scans
 * it once through a listener-less ConfigReg. A watched ConfigReg also reports each scan that
 * changed something to its Listener.
 */
#include <os/ConfigReg.h>

#include <os/AppInfo.h>
#include <os/RegKey.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include <cerrno>

namespace os {

ConfigReg::ConfigReg(plat::Configuration* group, int priority, Listener* listener)
    : config_(group ? group : plat::Configuration::global()),
      listener_(listener),
      priority_(priority) {}

void ConfigReg::readKey(int priority, plat::Configuration* group, const RegKey& root,
                        const char* app) {
  const char* last;
  if (priority == plat::kPriorityCommon) {
    // Common settings are read from the machine root alone; any other root reads nothing for them.
    if (!root.isRoot(RegRoot::localMachine)) return;
    last = "common";
  } else {
    last = app ? app : AppInfo::app();
  }
  // For example, a policy priority builds Software\Policies\<company>\<application>, and a lower
  // one drops the Policies part.
  plat::DString path("Software\\%s%s", plat::isPriorityPolicy(priority) ? "Policies\\" : "",
                     AppInfo::company());
  path.appendFmt("\\%s", last);

  RegKey key(KEY_READ);
  try {
    key.openSubKey(root, path.c_str(), true);
  } catch (const plat::SystemException& e) {
    if (e.errorCode == ENOENT) return;
    throw;
  }
  ConfigReg sink(group, priority);
  RegMonitor::scan(&key, sink, nullptr);
}

bool ConfigReg::valueSet(const char* name, const char* text) {
  // A value that is not text must not stop the values after it, nor (with _BadUtf8Assert on)
  // end the process.
  if (!plat::isValidUtf8(name) || !plat::isValidUtf8(text)) {
    plat::String shown = plat::makeValidUtf8(name);
    registryLog().error("Skipping registry value %s at priority %d: not valid UTF-8", shown.c_str(),
                        priority_);
    return false;
  }
  // Marked before the set, so a value the group refuses still counts as a change at scanDone.
  changed_ = true;
  try {
    // A throwing parameter is logged and skipped, so the scan goes on with the next value.
    return config_->setParameter(name, text, priority_);
  } catch (const plat::Exception& e) {
    registryLog().error("Skipping registry value %s at priority %d: %s", name, priority_,
                        plat::ExceptionText(e).c_str());
    return false;
  }
}

void ConfigReg::valueRemoved(const char* name) {
  // Only this priority's setting is removed; settings at other priorities stay.
  if (plat::ConfigParameter* p = config_->get(name, true)) p->unset(priority_, true);
  changed_ = true;
}

void ConfigReg::scanDone() {
  if (changed_ && listener_) listener_->configChanged(priority_);
  // One report per scan, however many values changed.
  changed_ = false;
}

void ConfigReg::monitorError(const char* text) {
  if (listener_) listener_->configError(text);
}

}  // namespace os
