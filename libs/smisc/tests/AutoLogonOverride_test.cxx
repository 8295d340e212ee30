// The auto-logon override against the registry store, with the timer on a manual clock.

#include <smisc/AutoLogonOverride.h>

#include <score/tests/CoreFixture.h>

#include <svr/tests/ServerFixture.h>

#include <os/RegKey.h>
#include <os/tests/RegTestRoot.h>
#include <plat/ManualClock.h>

#include <gmock/gmock.h>

namespace smisc {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class AutoLogon : public ::testing::Test {
 protected:
  AutoLogon() {
    // Sets the application identity only when none is set yet, so repeated fixtures in one process
    // reuse the first one.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }

  // Winlogon's ForceAutoLogon as "<type>:<text>", or "none".
  static std::string winlogonValue() {
    // A missing key and a missing value both read as "none", so the tests cannot tell the two
    // apart.
    if (!os::RegKey::keyExists(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey))
      return "none";
    os::RegKey key;
    key.open(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey, os::KEY_READ);
    plat::SecretBytes data;
    unsigned type = 0;
    if (key.queryValue(AutoLogonOverride::kValue, data, &type) != 0) return "none";
    // For example, the DWORD written by setWinlogon(1) reads as "4:1", and the string "0" left by
    // apply reads as "1:0".
    return std::to_string(type) + ":" + os::RegKey::valueToString(type, data).c_str();
  }
  static bool hasBackup() {
    const plat::String path = AutoLogonOverride::appKeyPath();
    if (!os::RegKey::keyExists(os::RegRoot::localMachine, path.c_str())) return false;
    os::RegKey key;
    key.open(os::RegRoot::localMachine, path.c_str(), os::KEY_READ);
    return key.hasValue(AutoLogonOverride::kBackupValue);
  }
  static void setWinlogon(int value) {
    os::RegKey key(os::KEY_ALL_ACCESS);
    bool create = true;
    key.open(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey, os::KEY_ALL_ACCESS,
             os::kRegModeDefault, &create);
    const uint32_t v = static_cast<uint32_t>(value);
    // The value is always stored as a 4-byte DWORD, whatever number is passed.
    key.setValue(AutoLogonOverride::kValue, os::REG_DWORD, &v, 4);
  }
  // Timers fire only when processed, so each step moves the manual clock and then runs whatever
  // became due.
  void advanceMs(int ms) {
    clock.advanceMs(ms);
    timers.processTimers();
  }

  os::test::RegTestRoot registry;
  plat::ManualClock clock;
  plat::TimerManager timers;
  // Every test starts with the feature switched on; a test turns it off with its own scoped
  // ParamSetting.
  svr::testing::ParamSetting on{"AutoLogonOverride", "1"};
};

TEST_F(AutoLogon, WithoutTheValueNothingChanges) {
  score::test::LogCapture log("AutoLogonOverride:collect:100");
  AutoLogonOverride o;
  EXPECT_FALSE(
      os::RegKey::keyExists(os::RegRoot::localMachine, AutoLogonOverride::appKeyPath().c_str()));
  // With no ForceAutoLogon value there is nothing to back up, so apply only logs a failure and
  // creates neither the value nor the backup.
  o.apply();
  EXPECT_EQ(winlogonValue(), "none");
  EXPECT_FALSE(hasBackup());
  EXPECT_THAT(log.texts(), Contains(HasSubstr("failed: ")));
}

TEST_F(AutoLogon, LogonRestoresTheValueWithItsType) {
  setWinlogon(1);
  AutoLogonOverride o;
  o.apply();
  EXPECT_EQ(winlogonValue(), "1:0");
  EXPECT_TRUE(hasBackup());
  // A second apply while in place keeps the first backup.
  o.apply();
  // The first restore returns true, puts the original DWORD back and removes the backup. The
  // second finds nothing to restore, and no timer is left pending.
  EXPECT_TRUE(o.restore());
  EXPECT_EQ(winlogonValue(), "4:1");
  EXPECT_FALSE(hasBackup());
  EXPECT_FALSE(o.restore());
  EXPECT_FALSE(timers.hasPending());
}

TEST_F(AutoLogon, TimeUpRestores) {
  setWinlogon(1);
  AutoLogonOverride o;
  o.apply();
  // The default timeout is 30000 ms: at 29999 ms the override is still in place, and one more
  // millisecond restores it.
  advanceMs(29999);
  EXPECT_EQ(winlogonValue(), "1:0");
  advanceMs(1);
  EXPECT_EQ(winlogonValue(), "4:1");

  // With a zero timeout the original value is back after a timer pass that advances no time.
  svr::testing::ParamSetting zero("_AutoLogonOverrideTimeout", "0");
  o.apply();
  advanceMs(0);
  EXPECT_EQ(winlogonValue(), "4:1");
}

TEST_F(AutoLogon, OffByDefaultAndRestoredAfterAnInterruption) {
  setWinlogon(1);
  {
    // With the parameter off, apply leaves the Winlogon value untouched.
    svr::testing::ParamSetting off("AutoLogonOverride", "0");
    AutoLogonOverride o;
    o.apply();
    EXPECT_EQ(winlogonValue(), "4:1");
  }
  // A process that ended with the override in place left its backup.
  {
    // Builds the leftover state by hand: a backup DWORD of 1 in the application key and the
    // overriding string "0" in Winlogon.
    os::RegKey app(os::KEY_ALL_ACCESS);
    bool create = true;
    app.open(os::RegRoot::localMachine, AutoLogonOverride::appKeyPath().c_str(), os::KEY_ALL_ACCESS,
             os::kRegModeDefault, &create);
    const uint32_t one = 1;
    app.setValue(AutoLogonOverride::kBackupValue, os::REG_DWORD, &one, 4);
    os::RegKey winlogon(os::KEY_ALL_ACCESS);
    winlogon.open(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey, os::KEY_ALL_ACCESS);
    winlogon.setString(AutoLogonOverride::kValue, "0");
  }
  score::test::LogCapture log("AutoLogonOverride:collect:100");
  // Construction alone finds the backup, writes it back with its type and deletes it.
  AutoLogonOverride next;
  EXPECT_EQ(winlogonValue(), "4:1");
  EXPECT_FALSE(hasBackup());
  EXPECT_THAT(log.texts(), Contains("Restored old value of ForceAutoLogon from backup"));
}

}  // namespace
}  // namespace smisc
