// In service mode a viewer who holds Shift while the desktop's account logs off gets the logon
// screen rather than an automatic logon of the same account: the value "ForceAutoLogon" of the
// Winlogon key is set to "0" for a while, its previous type and data kept in "_ForceAutoLogon"
// under the application's machine key, and put back at the next logon, when the time is up, when
// the override goes, or at the next start after an interruption. Here it acts on the registry
// store only: no display manager of this system reads those values.
//
// The override applies only while "AutoLogonOverride" is true; a second apply while one is in
// place keeps the first backup. Every failure is logged; nothing is thrown to the caller.

#pragma once

#include <plat/String.h>
#include <plat/TimerManager.h>

namespace smisc {

class AutoLogonOverride : private plat::Timer::Callback {
 public:
  static constexpr const char* kWinlogonKey =
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  static constexpr const char* kValue = "ForceAutoLogon";
  static constexpr const char* kBackupValue = "_ForceAutoLogon";

  // Restores a backup left by an earlier run.
  AutoLogonOverride();
  // Restores, then stops the timer.
  ~AutoLogonOverride() override;

  void apply();
  // True when a previous value was written back.
  bool restore();

  bool active() const { return overrideActive_; }
  // "Software\<company>\<app>".
  static plat::String appKeyPath();

 private:
  bool timerFired(plat::Timer* timer) override;
  void deleteBackup();

  plat::Timer timer_{this};
  bool overrideActive_ = true;
};

}  // namespace smisc
