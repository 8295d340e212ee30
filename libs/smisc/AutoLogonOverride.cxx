/*
 * Keeps ForceAutoLogon overridden for a timed spell. apply backs up the Winlogon value under the
 * application's key, writes "0" and starts the timer. restore, called by the timer, the
 * constructor and the destructor, writes the backup back and deletes it. overrideActive_ gates
 * restore and starts true, so a new object first looks for a backup left by an interrupted run.
 */
#include <smisc/AutoLogonOverride.h>

#include <smisc/SmiscTexts.h>

#include <os/AppInfo.h>
#include <os/RegKey.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/MBuf.h>

namespace smisc {

plat::String AutoLogonOverride::appKeyPath() {
  return plat::strFormat("Software\\%s\\%s", os::AppInfo::company(), os::AppInfo::app());
}

AutoLogonOverride::AutoLogonOverride() {
  // Any backup found here comes from an earlier run that never restored it, hence it is logged as
  // an error.
  if (restore()) logs::autoLogonOverride.error("Restored old value of ForceAutoLogon from backup");
}

AutoLogonOverride::~AutoLogonOverride() {
  restore();
}

void AutoLogonOverride::apply() {
  if (!params::autoLogonOverride.getValue()) {
    logs::autoLogonOverride.debug("not applied: AutoLogonOverride is off");
    return;
  }
  try {
    const plat::String appPath = appKeyPath();
    // With a backup already stored, only the timer restarts. A second backup would save the "0"
    // written earlier instead of the real value.
    if (overrideActive_ && os::RegKey::keyExists(os::RegRoot::localMachine, appPath.c_str())) {
      os::RegKey app(os::KEY_READ);
      app.open(os::RegRoot::localMachine, appPath.c_str(), os::KEY_READ);
      if (app.hasValue(kBackupValue)) {
        // Already in place: the first backup holds the value to put back.
        timer_.start(params::autoLogonOverrideTimeout.getValue());
        return;
      }
    }
    os::RegKey winlogon(os::KEY_ALL_ACCESS);
    winlogon.open(os::RegRoot::localMachine, kWinlogonKey, os::KEY_ALL_ACCESS);
    plat::SecretBytes previous;
    unsigned type = 0;
    winlogon.queryValueOrThrow(kValue, previous, &type);

    os::RegKey app(os::KEY_ALL_ACCESS);
    bool created = true;
    app.open(os::RegRoot::localMachine, appPath.c_str(), os::KEY_ALL_ACCESS, os::kRegModeDefault,
             &created);
    // The backup is written before the "0", so a failure between the two leaves the original value
    // in Winlogon.
    app.setValue(kBackupValue, type, previous.buf, previous.size);
    winlogon.setString(kValue, "0");
    overrideActive_ = true;
    timer_.start(params::autoLogonOverrideTimeout.getValue());
  } catch (plat::Exception& e) {
    logs::autoLogonOverride.error("failed: %s", e.str());
    deleteBackup();
  }
}

bool AutoLogonOverride::restore() {
  if (!overrideActive_) return false;
  // The flag is cleared before any registry access, so a second call, even after a failure here,
  // returns false at once.
  overrideActive_ = false;
  timer_.stop();
  const plat::String appPath = appKeyPath();
  if (!os::RegKey::keyExists(os::RegRoot::localMachine, appPath.c_str())) return false;
  plat::SecretBytes backup;
  unsigned type = 0;
  try {
    os::RegKey app(os::KEY_READ);
    app.open(os::RegRoot::localMachine, appPath.c_str(), os::KEY_READ);
    // A missing or unreadable backup leaves everything as it is and returns false.
    if (app.queryValue(kBackupValue, backup, &type) != 0) return false;
  } catch (plat::Exception&) {
    return false;
  }
  bool restored = false;
  try {
    os::RegKey winlogon(os::KEY_ALL_ACCESS);
    winlogon.open(os::RegRoot::localMachine, kWinlogonKey, os::KEY_ALL_ACCESS);
    winlogon.setValue(kValue, type, backup.buf, backup.size);
    restored = true;
  } catch (plat::Exception& e) {
    logs::autoLogonOverride.error("restoring ForceAutoLogon failed: %s", e.str());
  }
  // The backup is deleted even when writing it back failed, so it is not tried again at the next
  // start.
  deleteBackup();
  return restored;
}

void AutoLogonOverride::deleteBackup() {
  try {
    os::RegKey app(os::KEY_ALL_ACCESS);
    bool created = true;
    app.open(os::RegRoot::localMachine, appKeyPath().c_str(), os::KEY_ALL_ACCESS,
             os::kRegModeDefault, &created);
    app.deleteValue(kBackupValue);
  } catch (plat::Exception& e) {
    logs::autoLogonOverride.error("deleting backup failed: %s", e.str());
  }
}

bool AutoLogonOverride::timerFired(plat::Timer*) {
  restore();
  return false;
}

}  // namespace smisc
