// The registry configuration store, and the start-up order of a process: defaults, the store
// at priorities 5, 10, 30 and 40, then the command line.

#include <kdutil/ConfigStoreReg.h>

#include <os/AppInfo.h>
#include <os/RegKey.h>

#include <os/tests/RegTestRoot.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Skip.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using os::test::RegTestRoot;

// The destination is created once and never freed, so it outlives every test that routes log
// output to it.
plat::test::CollectDest& collect() {
  static auto* dest = new plat::test::CollectDest("collect");
  return *dest;
}

class ConfigStoreRegTest : public ::testing::Test {
 protected:
  // These names make the application key Software\Kandrel\Nimbrel, which userKey and machineKey
  // spell out with slashes.
  void SetUp() override { os::AppInfo::set("Nimbrel", "Kandrel"); }

  std::string userKey() const { return reg.user() + "/Software/Kandrel/Nimbrel"; }
  std::string machineKey() const { return reg.machine() + "/Software/Kandrel/Nimbrel"; }
  std::string commonKey() const { return reg.machine() + "/Software/Kandrel/common"; }

  // The collect destination gets Configuration log output at level 100 only while logValues runs.
  // The first take() drops anything collected earlier.
  std::vector<std::string> loggedValues() {
    collect().take();
    plat::applyLogParameter("Configuration:collect:100");
    group.logValues();
    plat::applyLogParameter("");
    return collect().takeTexts();
  }

  // The registry is a directory tree under reg. Keys are folders and their values are files such
  // as values.conf, as the stat and chown calls rely on.
  RegTestRoot reg;
  plat::Configuration group{"Test"};
  plat::IntParameter days{"LogKeepDays", "days", 30, false, &group, 0, 1000};
  plat::StringParameter dir{"LogDir", "dir", "", false, &group};
  plat::BoolParameter compact{"CompactLog", "compact", false, false, &group};
  // With noPolicy, policy values for WakeDisplay are ignored, as the first test checks.
  plat::BoolParameter wake{"WakeDisplay", "wake", false, false, &group, "noPolicy"};
  plat::StringParameter file{"LogFile", "file", "", false, &group};
  plat::IntParameter ppmm{"ppmm", "ppmm", 4, false, &group, 1, 32};
};

TEST_F(ConfigStoreRegTest, StartUpOrderDefaultsStoreThenCommandLine) {
  // Policy files count only when root owns them, so without root there is nothing to test.
  if (geteuid() != 0)
    GTEST_SKIP() << plat::test::needsRoot("trusted policy files must belong to root");
  // The common key supplies priority 5. Only the machine store reads it; in the user-store test,
  // LogFile stays at priority 0.
  RegTestRoot::write(commonKey(), "LogFile = sz:common.log\nppmm = dword:5\n");
  RegTestRoot::write(machineKey(), "LogKeepDays = dword:7\nWakeDisplay = dword:1\n");
  RegTestRoot::write(reg.userPolicy() + "/Kandrel/Nimbrel", "LogDir = sz:/user-policy\n");
  // Machine policy gives LogKeepDays the string 14, while the machine key gives dword 7. Both are
  // kept, one per priority, and the higher one wins.
  RegTestRoot::write(reg.machinePolicy() + "/Kandrel/Nimbrel",
                     "LogKeepDays = sz:14\nWakeDisplay = dword:0\nLogDir = sz:/machine-policy\n");

  // Start-up code sets defaults at priority 0 first.
  group.setParameter("LogFile", "default.log", 0);
  kdutil::ConfigStoreReg store(true);
  store.loadAll(true, &group);
  // getValueStrings holds one value per priority: the default at 0 stays beside the common key's
  // value at 5.
  EXPECT_EQ(file.getValueStrings(),
            (std::map<int, plat::String>{{0, "default.log"}, {5, "common.log"}}));
  EXPECT_EQ(days.getInt(), 14);
  EXPECT_EQ(days.getPriority(), 40) << "policy beats preference";
  EXPECT_TRUE(days.hasValueAt(10));
  EXPECT_TRUE(wake.getValue()) << "a noPolicy parameter keeps its preference";
  // The WakeDisplay=0 from machine policy is dropped, so no priority-40 value exists and the
  // preference 1 stands.
  EXPECT_FALSE(wake.hasValueAt(40));
  EXPECT_STREQ(dir.getValue(), "/machine-policy") << "the machine store reads no user policy";
  EXPECT_FALSE(dir.hasValueAt(30));

  // The arguments come in the forms -Name for a bool, -Name value, Name=value and --Name=value,
  // and all of them land at priority 10.
  char a0[] = "-CompactLog", a1[] = "-ppmm", a2[] = "6", a3[] = "LogFile=cmd.log",
       a4[] = "--LogKeepDays=3", a5[] = "-LogDir=/cmd";
  char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
  group.setFromArgs(argv);
  EXPECT_TRUE(compact.getValue());
  EXPECT_EQ(ppmm.getInt(), 6);
  EXPECT_EQ(ppmm.getPriority(), 10);
  EXPECT_STREQ(file.getValue(), "cmd.log");
  // --LogKeepDays=3 is stored at priority 10, but the policy value at 40 still wins.
  EXPECT_EQ(days.getInt(), 14) << "the command line is a preference too";
  EXPECT_EQ(days.getValueStrings().at(10), "3");
  EXPECT_STREQ(dir.getValue(), "/machine-policy");

  // Policy-set parameters are listed first, then preferences in name order.
  EXPECT_EQ(loggedValues(), (std::vector<std::string>{
                                "LogDir=/machine-policy (Policy overriding preference)",
                                "LogKeepDays=14 (Policy overriding preference)",
                                "CompactLog=1 (Preference)",
                                "LogFile=cmd.log (Preference)",
                                "ppmm=6 (Preference)",
                                "WakeDisplay=1 (Preference)",
                            }));
}

TEST_F(ConfigStoreRegTest, TheUserStoreReadsUserPolicyAndNoCommonKey) {
  if (geteuid() != 0)
    GTEST_SKIP() << plat::test::needsRoot("trusted policy files must belong to root");
  RegTestRoot::write(commonKey(), "LogFile = sz:common.log\n");
  // The unknown name Nothing is ignored without error.
  RegTestRoot::write(userKey(), "LogKeepDays = dword:7\nNothing = sz:x\nLogDir = sz:/pref\n");
  RegTestRoot::write(reg.userPolicy() + "/Kandrel/Nimbrel", "LogDir = sz:/user-policy\n");
  RegTestRoot::write(reg.machinePolicy() + "/Kandrel/Nimbrel", "LogKeepDays = sz:14\n");
  kdutil::ConfigStoreReg store(false);
  store.loadAll(true, &group);
  // The user store never reads the common key, so LogFile keeps only its priority-0 default.
  EXPECT_EQ(file.getPriority(), 0);
  EXPECT_EQ(days.getInt(), 14);
  EXPECT_STREQ(dir.getValue(), "/user-policy");
  EXPECT_EQ(dir.getPriority(), 30);
  EXPECT_EQ(loggedValues()[0], "LogKeepDays=14 (Policy overriding preference)");
}

TEST_F(ConfigStoreRegTest, PolicyAUserCouldHaveWrittenIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("to give the file to another user");
  RegTestRoot::write(userKey(), "LogKeepDays = dword:7\n");
  std::string policy = reg.userPolicy() + "/Kandrel/Nimbrel";
  RegTestRoot::write(policy, "LogKeepDays = dword:99\n");
  // The policy file gets an owner other than root, so the store skips it and LogKeepDays keeps the
  // preference 7 at priority 10.
  ASSERT_EQ(chown((policy + "/values.conf").c_str(), 65534, 65534), 0);
  kdutil::ConfigStoreReg store(false);
  store.loadAll(true, &group);
  EXPECT_EQ(days.getInt(), 7);
  EXPECT_EQ(days.getPriority(), 10);
}

// This test runs without root. There are no policy files, and a missing machine key neither counts
// as existing nor makes load throw.
TEST_F(ConfigStoreRegTest, WithoutPolicyAndWithoutKeys) {
  RegTestRoot::write(userKey(), "LogKeepDays = dword:7\n");
  kdutil::ConfigStoreReg store(false);
  EXPECT_TRUE(store.exists());
  EXPECT_FALSE(kdutil::ConfigStoreReg(true).exists());
  // With false, policy is skipped; the user preference still lands at priority 10.
  store.loadAll(false, &group);
  EXPECT_EQ(days.getPriority(), 10);
  kdutil::ConfigStoreReg(true).loadAll(true, &group);  // nothing there, nothing thrown
  EXPECT_EQ(days.getPriority(), 10);
}

TEST_F(ConfigStoreRegTest, SaveWritesWhatChangedSinceTheReference) {
  kdutil::ConfigStoreReg store(false);
  // The reference is a copy taken before any change. save compares against it, not against what is
  // already stored.
  plat::Configuration reference(group);
  store.save(&group, reference);
  // No value differs, so nothing is written and read returns an empty string.
  EXPECT_EQ(RegTestRoot::read(userKey()), "") << "nothing changed, nothing written";

  group.setParameter("LogDir", "/var/log/x", 10);
  store.save(&group, reference);
  std::string text = RegTestRoot::read(userKey());
  EXPECT_NE(text.find("\nLogDir = sz:/var/log/x\n"), std::string::npos) << text;
  // LogKeepDays still equals its reference value, so it is not written.
  EXPECT_EQ(text.find("LogKeepDays"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(userKey().c_str(), &st), 0);
  // openAppKey creates the key as private, which here means a 0700 folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the application key is private";

  days.setFromString("9", 10);
  store.saveParameter(&days);
  os::RegKey key(os::KEY_READ);
  key.open(os::RegRoot::currentUser, "Software\\Kandrel\\Nimbrel", os::KEY_READ);
  EXPECT_EQ(key.getString("LogKeepDays"), "9");
  store.removeParameter(&days);
  // The second removal finds nothing to delete and must not throw.
  store.removeParameter(&days);
  EXPECT_FALSE(key.hasValue("LogKeepDays"));

  plat::Configuration loaded("Loaded");
  plat::StringParameter loadedDir("LogDir", "dir", "", false, &loaded);
  // Loading at priority 10 into a fresh configuration returns what save wrote.
  store.load(10, &loaded);
  EXPECT_STREQ(loadedDir.getValue(), "/var/log/x");
}

// A secret value goes to secret.conf with mode 0600, never to values.conf. load still finds it
// there, and removeParameter deletes it from there.
TEST_F(ConfigStoreRegTest, SecretParametersAreStoredForTheOwnerOnly) {
  plat::BinaryParameter password("ProxyPassword", "password", plat::MBuf<unsigned char>(), false,
                                 &group, plat::kSecretAttribute);
  plat::Configuration reference(group);
  group.setParameter("ProxyPassword", "0badc0de", 10);
  group.setParameter("LogDir", "/var/log/x", 10);
  kdutil::ConfigStoreReg store(true);
  store.save(&group, reference);
  EXPECT_EQ(RegTestRoot::read(machineKey()).find("ProxyPassword"), std::string::npos);
  EXPECT_NE(RegTestRoot::read(machineKey()).find("LogDir = sz:/var/log/x"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((machineKey() + "/secret.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  plat::Configuration loaded("Loaded");
  plat::BinaryParameter loadedPassword("ProxyPassword", "password", plat::MBuf<unsigned char>(),
                                       false, &loaded, plat::kSecretAttribute);
  store.load(10, &loaded);
  EXPECT_EQ(loadedPassword.getValueString(), "0badc0de");

  store.removeParameter(&password);
  plat::Configuration empty("Empty");
  plat::BinaryParameter emptyPassword("ProxyPassword", "password", plat::MBuf<unsigned char>(),
                                      false, &empty, plat::kSecretAttribute);
  store.load(10, &empty);
  EXPECT_FALSE(emptyPassword.hasValueAt(10));
}

// Loading at a policy priority trips the assertion in ConfigStoreReg::load, and EXPECT_DEATH
// matches its message.
TEST(ConfigStoreRegDeathTest, PolicyPrioritiesAreNotPreferences) {
  plat::Configuration group("Death");
  kdutil::ConfigStoreReg store(false);
  EXPECT_DEATH(store.load(30, &group), "!plat::isPriorityPolicy\\(priority\\)");
}

}  // namespace
