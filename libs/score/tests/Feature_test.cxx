// Feature switches, the server manager and the core's module events: modules per core follow
// the switches, broadcasts survive modules leaving mid-way, and the command line is taken by
// features first, then by the configuration.

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <loc/LocaleSetter.h>
#include <plat/Configuration.h>

#include <gmock/gmock.h>

#include <cstring>

namespace score::test {
namespace {

using ::testing::ElementsAre;

// The mode is process-wide and ModeHelpers switches to service mode, so the destructor sets user
// mode back for later tests. a and b register with manager as they are built, so manager must stay
// declared above them.
class Features : public ::testing::Test {
 protected:
  Features() { eventLog().clear(); }
  ~Features() override { setMode(kModeUser); }

  plat::TimerManager timers;
  TestManager manager;
  RecordingFeature* a = new RecordingFeature("A", &manager);
  RecordingFeature* b = new RecordingFeature("B", &manager);
  svr::testing::FakeDesktop desktop;
  Owner owner;
};

struct CountingListener : feature::Feature::Listener {
  void featureChanged(feature::Feature* f) override {
    eventLog().push_back(std::string("listener ") + (f->isEnabled() ? "on" : "off"));
  }
};

// The second setEnabled(true) finds A already on, so it creates no second module and logs no
// second "Enable A". The listener is a local, so it is removed again before it goes out of scope.
TEST_F(Features, ReactionBeforeListenersOnAndAfterThemOff) {
  LogCapture log("Feature:collect:100");
  KivServerCore core(&desktop, &owner, 0, 0);
  manager.addCore(&core);
  core.setAttached();
  CountingListener listener;
  a->addRemoveListener(&listener, true);
  eventLog().clear();

  a->setEnabled(true);
  a->setEnabled(true);
  a->setEnabled(false);
  EXPECT_THAT(eventLog(), ElementsAre("A:created", "listener on", "listener off", "A:deleted"));
  EXPECT_THAT(log.texts(), ElementsAre("Enable A", "Disable A"));
  a->addRemoveListener(&listener, false);
}

// Names are matched exactly: "a" does not find feature "A". The failure is only logged, nothing is
// thrown, and the feature stays off until the right name is used.
TEST_F(Features, UnknownNameIsOnlyLogged) {
  LogCapture log("FeatureMgr:collect:100");
  manager.setFeatureEnabled("a", true);
  EXPECT_FALSE(a->switchedOn());
  EXPECT_THAT(log.texts(), ElementsAre("Cannot enable unknown feature: a"));
  manager.setFeatureEnabled("A", true);
  EXPECT_TRUE(a->isEnabled());
}

// Enabling B reaches both attached cores at once. A later syncCore on a core already in step keeps
// the same module object rather than rebuilding it.
TEST_F(Features, ModulesFollowSwitchesOnEveryCore) {
  a->setEnabled(true);
  {
    KivServerCore core1(&desktop, &owner, 0, 0);
    svr::testing::FakeDesktop desktop2;
    KivServerCore core2(&desktop2, &owner, 0, 1);
    manager.addCore(&core1);
    core1.setAttached();
    manager.addCore(&core2);
    core2.setAttached();
    ASSERT_TRUE(a->moduleOf(&core1) && a->moduleOf(&core2));
    EXPECT_FALSE(b->moduleOf(&core1) || b->moduleOf(&core2));
    // Attaching ends with configChanged and a status update for the modules of that core.
    EXPECT_EQ(std::count(eventLog().begin(), eventLog().end(), "A:configChanged"), 2);

    b->setEnabled(true);
    EXPECT_TRUE(b->moduleOf(&core1) && b->moduleOf(&core2));
    RecordingModule* before = b->moduleOf(&core1);
    b->syncCore(&core1);
    EXPECT_EQ(b->moduleOf(&core1), before);

    a->setEnabled(false);
    EXPECT_FALSE(a->moduleOf(&core1) || a->moduleOf(&core2));
    // Only B's module is left on core1 once A is switched off.
    EXPECT_EQ(core1.modules().size(), 1u);
    eventLog().clear();
  }
  // Each core detaches itself: the features hear of it last registered first.
  EXPECT_THAT(eventLog(), ElementsAre("B:detach", "B:deleted", "A:detach", "B:detach", "B:deleted",
                                      "A:detach"));
  EXPECT_TRUE(manager.cores().empty());
}

TEST_F(Features, BroadcastGoesOnAfterModulesLeave) {
  // enableAll switches on A, B and C. Their modules hear core events in that registration order,
  // so A's handler runs before B's, and C's would run after.
  auto* c = new RecordingFeature("C", &manager);
  manager.enableAll(true);
  KivServerCore core(&desktop, &owner, 0, 0);
  manager.addCore(&core);
  core.setAttached();
  eventLog().clear();

  // A removes itself, B removes C (the next one): nobody removed is called afterwards.
  a->moduleOf(&core)->onEvent = [&](const char* what) {
    if (strcmp(what, "reload") == 0) a->removeModule(&core);
  };
  b->moduleOf(&core)->onEvent = [&](const char* what) {
    if (strcmp(what, "reload") == 0) c->removeModule(&core);
  };
  core.reload();
  EXPECT_THAT(eventLog(), ElementsAre("A:reload", "A:deleted", "B:reload", "C:deleted",
                                      "B:configChanged", "B:updateStatus"));
}

TEST_F(Features, CoreEventsReachModulesInOrder) {
  manager.enableAll(true);
  KivServerCore core(&desktop, &owner, 0, 0);
  manager.addCore(&core);
  core.setAttached();
  eventLog().clear();
  core.sessionLocked(true);
  core.desktopUserChanged();
  EXPECT_THAT(eventLog(),
              ElementsAre("A:locked", "B:locked", "A:desktopUserChanged", "B:desktopUserChanged"));
}

// A feature that takes "-Port <n>".
class PortFeature : public SFeature {
 public:
  using SFeature::SFeature;
  // The cursor points into a null-terminated argv. Unless "-Port" is followed by a value, it
  // returns false and leaves the cursor alone. On a match it leaves the cursor on the value it
  // consumed.
  bool handleArg(char*** cursor) override {
    if (strcmp(**cursor, "-Port") != 0 || !(*cursor)[1]) return false;
    ++*cursor;
    port = **cursor;
    return true;
  }
  void argsDone() override { done = true; }
  std::string port;
  bool done = false;
};

// -1 marks that the help callback was never called, so each case can tell "not called" from level
// 0.
int gHelpLevel = -1;
void recordHelp(int level, plat::Configuration*) {
  gHelpLevel = level;
}

TEST_F(Features, CommandLine) {
  auto* port = new PortFeature("Port", &manager);
  passOnArgs().clear();
  std::vector<const char*> args = {"-Port", "5900", "LogKeepDays=9", nullptr};
  manager.processCommandLine(const_cast<char**>(args.data()), recordHelp);
  EXPECT_EQ(port->port, "5900");
  EXPECT_TRUE(port->done);
  // Every argument is passed on, including the two that PortFeature took, so the count is 3.
  ASSERT_EQ(passOnArgs().size(), 3u);
  EXPECT_STREQ(passOnArgs()[0].c_str(), "-Port");
  EXPECT_STREQ(passOnArgs()[1].c_str(), "5900");
  // "LogKeepDays=9" went into the global configuration, so it is unset here for the tests that
  // follow.
  plat::Configuration::global()->get("LogKeepDays")->unset(10, false);

  std::vector<const char*> bad = {"-NoSuchThing", nullptr};
  try {
    manager.processCommandLine(const_cast<char**>(bad.data()), recordHelp);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.typeName(), "BadCmdLineArg");
    EXPECT_NE(strstr(e.str(), "-NoSuchThing"), nullptr);
  }

  // "all" gives help level 1, "XML" gives 2, and a missing or unknown word gives 0. Each case
  // calls the help callback and then exits with code 1 through ExitCalled.
  struct Case {
    std::vector<const char*> args;
    int level;
  } cases[] = {{{"-help", "all", nullptr}, 1},
               {{"/?", "XML", nullptr}, 2},
               {{"-h", nullptr}, 0},
               {{"--help", "other", nullptr}, 0}};
  for (Case& c : cases) {
    gHelpLevel = -1;
    try {
      manager.processCommandLine(const_cast<char**>(c.args.data()), recordHelp);
      ADD_FAILURE() << c.args[0];
    } catch (ExitCalled& e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(gHelpLevel, c.level) << c.args[0];
  }
  passOnArgs().clear();
}

TEST_F(Features, ModeHelpers) {
  EXPECT_EQ(modeFromName("SERVICE"), kModeService);
  EXPECT_THROW(modeFromName("daemon"), plat::Exception);
  EXPECT_TRUE(isModeName("Virtual"));
  // A mode number with no name of its own (7) shows the same text as user mode.
  EXPECT_STREQ(modeDisplayName(7), modeDisplayName(kModeUser));
  {
    loc::LocaleSetter en("en");
    EXPECT_STREQ(modeDisplayName(kModeService), "Service Mode");
  }
  {
    loc::LocaleSetter de("de");
    EXPECT_STREQ(modeDisplayName(kModeService), "Dienstmodus");
  }
  // The mode name is matched without regard to case here: "SERVICE" is accepted while
  // currentModeName gives "service".
  EXPECT_TRUE(isConsoleSessionKnown());
  setMode(kModeService);
  EXPECT_STREQ(currentModeName(), "service");
  EXPECT_EQ(isServiceWithoutAdmin(), geteuid() != 0);
}

}  // namespace
}  // namespace score::test
