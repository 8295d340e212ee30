// Parameters read from registry keys, and the change detection of a scan.

#include <os/AppInfo.h>
#include <os/ConfigReg.h>
#include <os/RegKey.h>

#include "RegTestRoot.h"

#include <plat/BaseParameters.h>
#include <plat/Configuration.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using os::test::RegTestRoot;

// Logs each scan callback as text ("set name=value", "removed name", "done") so that tests can
// compare whole sequences; valueSet accepts every value.
class Recorder : public os::RegMonitor::Callback {
 public:
  bool valueSet(const char* name, const char* text) override {
    events.push_back(std::string("set ") + name + "=" + text);
    return true;
  }
  void valueRemoved(const char* name) override { events.push_back(std::string("removed ") + name); }
  void scanDone() override { events.push_back("done"); }
  std::vector<std::string> events;
};

class ConfigRegTest : public ::testing::Test {
 protected:
  // The keys read below sit under Software/Kandrel/Nimbrel, from the company and application names
  // set here.
  void SetUp() override { os::AppInfo::set("Nimbrel", "Kandrel"); }

  // Opens the given root for reading and loads its keys into the group at the given priority.
  static void read(int priority, plat::Configuration* group, os::RegRoot rootKind) {
    os::RegKey root(os::KEY_READ);
    root.open(rootKind, nullptr, os::KEY_READ);
    os::ConfigReg::readKey(priority, group, root);
  }

  // Gives the folders for the machine, user and machine-policy roots, where write stores values as
  // "name = type:value" lines.
  RegTestRoot reg;
  plat::Configuration group{"Test"};
  // The range 0 to 1000 is what makes 5000 out of range later.
  plat::IntParameter days{"LogKeepDays", "days", 30, false, &group, 0, 1000};
  plat::BoolParameter flag{"CompactLog", "flag", false, false, &group};
  plat::StringParameter dir{"LogDir", "dir", "", false, &group};
};

TEST_F(ConfigRegTest, EachPriorityReadsItsKey) {
  RegTestRoot::write(reg.machine() + "/Software/Kandrel/common", "LogKeepDays = dword:5\n");
  RegTestRoot::write(reg.user() + "/Software/Kandrel/Nimbrel",
                     "LogKeepDays = dword:10\nCompactLog = dword:1\n");
  RegTestRoot::write(reg.user() + "/Software/Kandrel/Other", "LogKeepDays = dword:11\n");
  RegTestRoot::write(reg.machine() + "/Software/Kandrel/Nimbrel", "LogKeepDays = dword:12\n");
  RegTestRoot::write(reg.machinePolicy() + "/Kandrel/Nimbrel", "LogDir = sz:/policy\n");

  // The priority picks the key: 5 reads the common key (so the machine root gives 5, not the
  // application key's 12), 10 the application key, 20 a named application, 30 and 40 the policies.
  read(5, &group, os::RegRoot::currentUser);
  EXPECT_EQ(days.getPriority(), 0) << "the common key exists for the machine root only";
  read(5, &group, os::RegRoot::localMachine);
  EXPECT_EQ(days.getInt(), 5);
  EXPECT_EQ(days.getPriority(), 5);

  read(10, &group, os::RegRoot::currentUser);
  EXPECT_EQ(days.getInt(), 10);
  EXPECT_TRUE(flag.getValue()) << "a DWORD 1 reads as the text 1";

  os::RegKey root(os::KEY_READ);
  root.open(os::RegRoot::currentUser, nullptr, os::KEY_READ);
  // The fourth argument reads the key of another application name in place of Nimbrel.
  os::ConfigReg::readKey(20, &group, root, "Other");
  EXPECT_EQ(days.getInt(), 11);
  EXPECT_EQ(days.getPriority(), 20);

  // Reading the machine policy is checked only when running as root.
  if (geteuid() == 0) {
    read(40, &group, os::RegRoot::localMachine);
    EXPECT_STREQ(dir.getValue(), "/policy");
    EXPECT_EQ(dir.getPriority(), 40);
  }
  read(30, &group, os::RegRoot::currentUser);  // no user policy: nothing, no error
  EXPECT_NE(dir.getPriority(), 30);
}

TEST_F(ConfigRegTest, BadValuesAreSkippedAndLoadingGoesOn) {
  // The four values are bad text, an unknown name, an out-of-range number and a boolean stored as
  // text.
  RegTestRoot::write(reg.user() + "/Software/Kandrel/Nimbrel",
                     "LogDir = sz:caf\xe9\n"
                     "Unknown = sz:1\n"
                     "LogKeepDays = dword:5000\n"
                     "CompactLog = sz:1\n");
  // Even with bad UTF-8 made fatal, a stored value that is not text only costs that value.
  plat::Configuration::global()->setParameter("_BadUtf8Assert", "1", 10);
  read(10, &group, os::RegRoot::currentUser);
  // Restored so that later tests do not inherit the fatal setting.
  plat::params::badUtf8Assert.resetToDefault(true);
  EXPECT_EQ(dir.getPriority(), 0);
  EXPECT_EQ(days.getPriority(), 0) << "out of range";
  // CompactLog, stored after the bad values, is still loaded, and the text 1 reads as true.
  EXPECT_TRUE(flag.getValue());
}

TEST_F(ConfigRegTest, MissingAndEmptyKeys) {
  Recorder rec;
  // A null key reports only the end of the scan.
  os::RegMonitor::scan(nullptr, rec, nullptr);
  EXPECT_EQ(rec.events, std::vector<std::string>{"done"});

  os::RegKey root(os::KEY_ALL_ACCESS), key(os::KEY_ALL_ACCESS);
  root.open(os::RegRoot::currentUser, nullptr, os::KEY_ALL_ACCESS);
  key.createSubKey(root, "Software\\Kandrel\\Nimbrel");
  rec.events.clear();
  os::RegMonitor::scan(&key, rec, nullptr);
  EXPECT_EQ(rec.events, std::vector<std::string>{"done"});

  read(10, &group, os::RegRoot::localMachine);  // no such key: nothing happens
  EXPECT_EQ(days.getPriority(), 0);
}

TEST_F(ConfigRegTest, ScanReportsDifferencesFromThePreviousScan) {
  os::RegKey root(os::KEY_ALL_ACCESS), key(os::KEY_ALL_ACCESS);
  root.open(os::RegRoot::currentUser, nullptr, os::KEY_ALL_ACCESS);
  key.createSubKey(root, "Software\\Kandrel\\Nimbrel");
  key.setString("A", "1");
  key.setString("C", "3");
  // The earlier scan held a=1 and B=2: the unchanged A=1 (names compared without regard to case)
  // is not reported, C is new and B is gone, and previous then holds the key's names in the key's
  // own case.
  os::RegMonitor::Values previous{{plat::String("a"), plat::String("1")},
                                  {plat::String("B"), plat::String("2")}};
  Recorder rec;
  os::RegMonitor::scan(&key, rec, &previous);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"set C=3", "removed B", "done"}));
  EXPECT_EQ(previous, (os::RegMonitor::Values{{plat::String("A"), plat::String("1")},
                                              {plat::String("C"), plat::String("3")}}));

  os::RegMonitor monitor;
  monitor.values() = previous;
  rec.events.clear();
  // keyGone reports every value the monitor last held as removed, then ends the scan.
  rec.keyGone(&monitor);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"removed A", "removed C", "done"}));
}

class Listener : public os::ConfigReg::Listener {
 public:
  void configChanged(int priority) override { changed.push_back(priority); }
  void configError(const char* text) override { errors.push_back(text); }
  std::vector<int> changed;
  std::vector<std::string> errors;
};

TEST_F(ConfigRegTest, TheSinkSetsUnsetsAndTellsItsListener) {
  Listener listener;
  os::ConfigReg sink(&group, 30, &listener);
  // Names match without regard to case; an unknown name returns false.
  EXPECT_TRUE(sink.valueSet("logkeepdays", "7"));
  EXPECT_FALSE(sink.valueSet("Nothing", "7"));
  // The listener hears once per scan in which something changed, with the sink's priority.
  sink.scanDone();
  EXPECT_EQ(days.getInt(), 7);
  EXPECT_EQ(listener.changed, std::vector<int>{30});
  sink.scanDone();
  EXPECT_EQ(listener.changed, std::vector<int>{30}) << "nothing changed since";
  // A removed value reverts to its default, with priority 0.
  sink.valueRemoved("LogKeepDays");
  sink.scanDone();
  EXPECT_EQ(days.getPriority(), 0);
  EXPECT_EQ(listener.changed, (std::vector<int>{30, 30}));
  // monitorError passes its text straight to the listener's configError.
  sink.monitorError("gone");
  EXPECT_EQ(listener.errors, std::vector<std::string>{"gone"});
}

}  // namespace
