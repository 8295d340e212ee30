// Service control through a fake service manager, and the unit the systemd one writes.

#include <os/Service.h>
#include <os/ServiceControl.h>
#include <os/tests/FakeScm.h>

#include <plat/Exception.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/TempDir.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace os {
namespace {

// Every service function in these tests goes through scm. The backend is reset afterwards so that
// no later test reaches the destroyed fake.
class ServiceControlTest : public ::testing::Test {
 protected:
  ServiceControlTest() { setScmBackend(&scm); }
  ~ServiceControlTest() override { setScmBackend(nullptr); }
  FakeScm scm;
};

TEST_F(ServiceControlTest, StartAndStopPollOnTheirSchedule) {
  createService("svc", "Display", "Desc", R"("/opt/my app/nimbrel" -service)");
  EXPECT_EQ(queryServiceState("svc"), kServiceStopped);

  // The polling schedule: one 500 wait, then 1000 polls, as many as the timeout allows. With
  // settleAfter 2 and a timeout of 10 that is 500 + 2*1000. A timeout of 0 skips all waiting. The
  // stop shows the 500 wait happens even when the state has settled at once.
  scm.settleAfter = 0;
  startService("svc", 0);  // no polling at all
  EXPECT_EQ(scm.sleptMs, 0);
  EXPECT_EQ(scm.starts, 1);
  EXPECT_EQ(queryServiceState("svc"), kServiceRunning);
  stopService("svc", 10);
  EXPECT_EQ(scm.sleptMs, 500);
  EXPECT_EQ(queryServiceState("svc"), kServiceStopped);

  scm.sleptMs = 0;
  scm.settleAfter = 2;
  startService("svc", 10);
  EXPECT_EQ(scm.sleptMs, 500 + 2 * 1000);
  // The service is already running, so no start request is made and starts stays 2.
  startService("svc", 10);  // running already: nothing
  EXPECT_EQ(scm.starts, 2);

  scm.settleAfter = 0;
  stopService("svc", 10);
  // The counter is reset so that the next stops prove nothing is sent for a service already
  // stopped or missing.
  scm.stops = 0;
  stopService("svc", 10);  // stopped already
  stopService("missing", 10);
  EXPECT_EQ(scm.stops, 0);

  scm.settleAfter = -1;
  scm.sleptMs = 0;
  try {
    startService("svc", 10);
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Timed out waiting for service to start");
  }
  EXPECT_EQ(scm.sleptMs, 500 + 10 * 1000);
}

TEST_F(ServiceControlTest, CreatingAnExistingServiceKeepsItButCorrectsItsProgram) {
  createService("svc", "Display", "Desc", "/old/nimbrel -service");
  // A second create of the same name changes neither the display name nor the description.
  createService("svc", "Other", "Other desc", "/old/nimbrel -service");
  ScHandle s = openService("svc");
  EXPECT_STREQ(getServiceDisplayName(s).c_str(), "Display");
  EXPECT_STREQ(scm.services["svc"].config.description.c_str(), "Desc");

  // A different program replaces the command line. It reads back as two arguments with the quotes
  // around the spaced path removed, while the description stays.
  createService("svc", "Other", "Other desc", R"("/new path/nimbrel" -service)");
  std::vector<plat::String> args = getServiceCommandLine(s);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_STREQ(args[0].c_str(), "/new path/nimbrel");
  EXPECT_STREQ(scm.services["svc"].config.description.c_str(), "Desc");

  // A change that fails is reported, never taken for success.
  scm.failChanges = true;
  EXPECT_THROW(setServiceCommandLine(s, "/x"), plat::SystemException);
  EXPECT_THROW(setServiceDescription(s, "y"), plat::SystemException);
  EXPECT_THROW(createService("svc", "D", nullptr, "/third/nimbrel"), plat::SystemException);
  EXPECT_FALSE(setServiceFailureActions("svc", 20, 5000, 3600));
  scm.failChanges = false;

  EXPECT_THROW(openService("missing"), plat::SystemException);
  // A handle naming a missing service yields a null display name instead of throwing, and a second
  // delete of the same service is accepted.
  ScHandle gone(&scm, "missing");
  EXPECT_TRUE(getServiceDisplayName(gone).isNull());
  deleteService("svc");
  deleteService("svc");
  EXPECT_FALSE(serviceExists("svc"));
}

TEST_F(ServiceControlTest, FailureActionsAndStartTypes) {
  // Twenty restarts give 21 actions, restarts at 0..19 and none at 20. 100 gives a single restart
  // action.
  FailureActions twenty = buildFailureActions(20, 5000, 3600);
  ASSERT_EQ(twenty.actions.size(), 21u);
  EXPECT_EQ(twenty.actions[19], (ScAction{ScAction::restart, 5000}));
  EXPECT_EQ(twenty.actions[20], (ScAction{ScAction::none, 5000}));
  EXPECT_EQ(twenty.resetSeconds, 3600u);
  FailureActions forever = buildFailureActions(100, 5000, 3600);
  ASSERT_EQ(forever.actions.size(), 1u);
  EXPECT_EQ(forever.actions[0].type, ScAction::restart);

  createService("svc", "Display", nullptr, "/p");
  EXPECT_TRUE(setServiceFailureActions("svc", 20, 5000, 3600));
  EXPECT_EQ(scm.services["svc"].config.failureActions, twenty);
  setServiceDemandStart("svc");
  EXPECT_EQ(scm.services["svc"].config.startType, kServiceDemandStart);
  setServiceAutoStart("missing");  // nothing to do
  EXPECT_STREQ(serviceStateName(kServiceStopPending).c_str(), "Stopping");
  // A state with no name is shown as Unknown followed by its number.
  EXPECT_STREQ(serviceStateName(9).c_str(), "Unknown (9)");
}

TEST(ServiceUnit, RoundTripAndNoValueAddsSettings) {
  ServiceConfig c;
  c.displayName = plat::String("Kandrel Nimbrel");
  c.description = plat::String("Remote support");
  c.commandLine = plat::String(R"("/opt/a b/nimbrel" -service "x$HOME%i\"q")");
  c.failureActions = buildFailureActions(20, 5000, 3600);
  plat::String text = serviceUnitText(c);
  EXPECT_TRUE(
      strstr(text.c_str(), "ExecStart=\"/opt/a b/nimbrel\" \"-service\" \"x$$HOME%%i\\\"q\"\n"))
      << text.c_str();
  // The burst is 21, the count of actions that twenty restarts produce.
  EXPECT_TRUE(strstr(text.c_str(), "StartLimitBurst=21\n")) << text.c_str();
  ServiceConfig back = parseServiceUnit(text.c_str());
  EXPECT_STREQ(back.displayName.c_str(), "Kandrel Nimbrel");
  EXPECT_STREQ(back.description.c_str(), "Remote support");
  EXPECT_STREQ(back.commandLine.c_str(), c.commandLine.c_str());
  EXPECT_EQ(back.failureActions, c.failureActions);

  c.failureActions = buildFailureActions(100, 1000, 0);
  EXPECT_EQ(parseServiceUnit(serviceUnitText(c).c_str()).failureActions, c.failureActions);

  c.description = plat::String("nice\nExecStartPre=/bin/evil");
  // A newline in the description would start a line of its own in the unit, so building the text
  // throws.
  EXPECT_THROW(serviceUnitText(c), plat::Exception);
}

// The folder is the manager: without it there is none to open, changes are root's, and a
// service exists while its unit file does.
TEST(FolderScm, TheFolderIsTheManagerAndAUnitFileTheService) {
  plat::test::TempDir dir;
  std::unique_ptr<ScmBackend> scm = makeFolderScmBackend((dir / "gone").c_str());
  // errno is cleared first so the check sees the value set by open.
  errno = 0;
  EXPECT_FALSE(scm->open(false));
  EXPECT_EQ(errno, ENOENT);

  scm = makeFolderScmBackend(dir.c_str());
  EXPECT_TRUE(scm->open(false));
  // Opening for changes succeeds only when the effective user is root.
  EXPECT_EQ(scm->open(true), geteuid() == 0);
  EXPECT_FALSE(scm->exists("svc"));
  std::ofstream(dir / "svc.service") << "[Unit]\n";
  EXPECT_TRUE(scm->exists("svc"));
}

// The services kept in a folder: a started service is a process of its own, run as systemd
// would run it, that a stop ends; its state follows the process.
TEST(FolderScm, ServicesAreProcessesThatAStopEnds) {
  plat::test::TempDir dir;
  std::unique_ptr<ScmBackend> scm = makeFolderScmBackend(dir.c_str());
  setScmBackend(scm.get());
  // The service writes its $INVOCATION_ID into mark. eventually waits for the 32-character id,
  // since the process writes it on its own schedule.
  const std::string mark = dir / "invocation";
  createService("svc", "Display", "Desc",
                ("/bin/sh -c \"echo $INVOCATION_ID >" + mark + "; exec sleep 60\"").c_str());
  EXPECT_TRUE(serviceExists("svc"));
  EXPECT_EQ(queryServiceState("svc"), kServiceStopped);
  startService("svc", 10);
  EXPECT_EQ(queryServiceState("svc"), kServiceRunning);
  std::string id;
  EXPECT_TRUE(plat::test::eventually([&] {
    std::ifstream in(mark);
    std::getline(in, id);
    return id.size() == 32;
  })) << id;
  stopService("svc", 10);
  EXPECT_EQ(queryServiceState("svc"), kServiceStopped);
  deleteService("svc");
  EXPECT_FALSE(serviceExists("svc"));
  // The backend is cleared because scm is destroyed when the test ends.
  setScmBackend(nullptr);
}

}  // namespace
}  // namespace os
