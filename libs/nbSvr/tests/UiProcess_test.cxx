// The server's supervision of its user-interface process, on a real server core with a user
// helper that hands over an in-memory pipe instead of starting a program: the launch's command
// line, the restart delays, launch failures, the end of the user interface in user and service
// mode, and the reconnection through a stored pipe name after an elevation, also when that pipe
// is gone.

#include <nbSvr/UiProcess.h>

#include <score/Mode.h>
#include <score/UiMsgs.h>
#include <score/tests/CoreFixture.h>

#include <io/tests/RunLoop.h>
#include <os/ExePath.h>
#include <os/NamedPipe.h>
#include <os/PersistentStoreFile.h>
#include <os/PipePair.h>
#include <os/Session.h>
#include <os/tests/ReachableCopy.h>
#include <plat/ManualClock.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>

#include <gmock/gmock.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nbSvr {
namespace {

using score::test::LogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The user interface's end of the link: the names of the messages that reach it.
struct UiEnd : io::MsgIpc::Reader {
  explicit UiEnd(io::Io* io) : channel(nullptr, "server", false, false) {
    channel.closeOnDestroy = true;
    channel.accept(io);
    channel.addReader(nullptr, this);
  }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    while (!body.atEnd())
      body.readU8();
    names.emplace_back(name);
    return true;
  }
  io::MsgIpc channel;
  std::vector<std::string> names;
};

// Starts nothing: each launch records its command line, "<pipe>" where the real helper puts its
// launch pipe's options, then fails as asked or connects an in-memory user interface.
struct FakeHelper : score::UserHelper {
  void launch(score::UserHelperCallback* callback, os::LaunchProcess::Config& config) override {
    std::vector<std::string> args;
    for (const plat::String& a : config.args)
      args.emplace_back(a.c_str());
    args.emplace_back("<pipe>");
    for (const plat::String& a : config.trailingArgs)
      args.emplace_back(a.c_str());
    launches.push_back(args);
    config = os::LaunchProcess::Config();
    if (fail) fail();
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
    ui = std::make_unique<UiEnd>(pair.a);
    callback->launched(this, io::IoPtr(pair.b));
  }
  std::vector<std::vector<std::string>> launches;
  std::function<void()> fail;
  std::unique_ptr<UiEnd> ui;
};

class UiProcessTest : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  UiProcessTest() {
    score::setConsoleSessionId(static_cast<int>(os::getOwnSessionId()));
    core.setUserHelper(&helper);
    feature = new SFeatureNbSvrUiProcess(&manager);
    attach();
  }
  ~UiProcessTest() override {
    // Both ends shut down and deleted before the loop goes.
    core.getUiIpc()->close(false);
    helper.ui.reset();
    after(0);
    score::setConsoleSessionId(-1);
    score::setMode(score::kModeUser);
    os::PersistentStoreFile(0, nullptr).remove("uiPipeName");
  }
  void SetUp() override {
    if (!score::isSessionUserLoggedOn())
      GTEST_SKIP() << plat::test::needsSystem("a user in this session");
  }

  SModuleNbSvrUiProcess* module() {
    return static_cast<SModuleNbSvrUiProcess*>(feature->findModule(&core));
  }
  // Lets time pass by ms, then runs what is due.
  void after(int ms) {
    clock.advanceMs(ms);
    for (int i = 0; i < 20; ++i)
      loop.getMessage(nullptr, 0);
  }

  plat::ManualClock clock;
  SFeatureNbSvrUiProcess* feature;
  FakeHelper helper;
  LogCapture log{"NbSvrUiProcess:collect:100"};
};

TEST_F(UiProcessTest, StartsTheUserInterfaceWithTheServersArgumentsAfterADesktopUserChange) {
  score::passOnArgs() = {plat::String("-Log"), plat::String("*:stderr:30")};
  core.desktopUserChanged();
  EXPECT_TRUE(module()->restartTimer().isRunning());
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  ASSERT_EQ(helper.launches.size(), 1u);
  const std::vector<std::string>& args = helper.launches[0];
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], os::getModuleFileName(nullptr, false, false).c_str());
  EXPECT_THAT(std::vector<std::string>(args.begin() + 1, args.end()),
              ElementsAre("-ui", "<pipe>", "-Log", "*:stderr:30"));
  // Attached and brought up to date: the program's name, then what every module sends.
  after(0);
  ASSERT_TRUE(helper.ui);
  EXPECT_THAT(helper.ui->names, Contains(score::uimsg::kSetServerExe));
  EXPECT_THAT(helper.ui->names, Contains(score::uimsg::kUpdateFeatures));
  EXPECT_THAT(log.texts(), ElementsAre("Restart in 100ms", "No uiPipeName", "Starting UI process",
                                       "UI process started"));

  // Connected now: the next change waits longer.
  core.desktopUserChanged();
  EXPECT_THAT(log.texts(), ElementsAre("Restart in 500ms"));
  score::passOnArgs().clear();
}

TEST_F(UiProcessTest, ExtraArgumentsSplitByTheQuotingRules) {
  plat::test::ParamSetting args("_UiArgs", R"(-debug "a b" c)");
  score::passOnArgs() = {plat::String("Ignored=1")};
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  ASSERT_EQ(helper.launches.size(), 1u);
  EXPECT_THAT(std::vector<std::string>(helper.launches[0].begin() + 1, helper.launches[0].end()),
              ElementsAre("-ui", "<pipe>", "-debug", "a b", "c"));
  score::passOnArgs().clear();
}

TEST_F(UiProcessTest, ARepeatedFailureIsLoggedOnceAndRetriedEveryFiveSeconds) {
  helper.fail = [] { throw plat::Exception("no session bus").setTypeName("SessionBus"); };
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  after(SModuleNbSvrUiProcess::kLaunchFailedMs - 1);
  EXPECT_EQ(helper.launches.size(), 1u);
  after(1);
  EXPECT_EQ(helper.launches.size(), 2u);
  EXPECT_THAT(log.texts(),
              ElementsAre("Restart in 100ms", "No uiPipeName", "Starting UI process",
                          "Failed: [SessionBus] no session bus", "Restart in 5000ms",
                          "No uiPipeName", "Starting UI process", "Restart in 5000ms"));
  // Success forgets the failure: the same one later is logged again.
  helper.fail = nullptr;
  after(SModuleNbSvrUiProcess::kLaunchFailedMs);
  helper.fail = [] { throw plat::Exception("no session bus").setTypeName("SessionBus"); };
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedConnectedMs);
  EXPECT_THAT(log.texts(), Contains("Failed: [SessionBus] no session bus"));
  EXPECT_EQ(owner.quits, 0);
}

TEST_F(UiProcessTest, AMissingProgramEndsTheServer) {
  helper.fail = [] { throw plat::SystemException("CreateProcessAsUser", ENOENT); };
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  EXPECT_EQ(owner.quits, 1);
  EXPECT_THAT(log.texts(), Contains("Exiting server - Can't find UI program: CreateProcessAsUser: "
                                    "No such file or directory (2)"));
  EXPECT_FALSE(module()->restartTimer().isRunning());
}

// A launch the system refuses for good ("Argument list too long": the same arguments fail the
// same way) ends the server after a few tries, with the failure for the person, where it was
// retried every five seconds for ever.
TEST_F(UiProcessTest, ALaunchTheSystemRefusesEveryTimeEndsTheServer) {
  helper.fail = [] { throw plat::SystemException("CreateProcessAsUser", E2BIG); };
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  for (int i = 1; i < os::LaunchRefusals::kGiveUpAfter; ++i) {
    EXPECT_EQ(owner.quits, 0);
    after(SModuleNbSvrUiProcess::kLaunchFailedMs);
  }
  EXPECT_EQ(helper.launches.size(), size_t(os::LaunchRefusals::kGiveUpAfter));
  EXPECT_EQ(owner.quits, 1);
  EXPECT_FALSE(module()->restartTimer().isRunning());
  EXPECT_STREQ(core.launchFailure().c_str(), "CreateProcessAsUser: Argument list too long (7)");
}

TEST_F(UiProcessTest, TheUserInterfacesEndEndsTheUserModeServer) {
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  log.texts();
  helper.ui->channel.close(false);
  after(0);
  EXPECT_EQ(owner.quits, 1);
  EXPECT_THAT(log.texts(), ElementsAre("Exiting server - UI process gone"));
}

TEST_F(UiProcessTest, TheServiceStartsANewUserInterfaceTwoSecondsAfterTheLastWent) {
  score::setMode(score::kModeService);
  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  log.texts();
  helper.ui->channel.close(false);
  after(0);
  after(SModuleNbSvrUiProcess::kServiceRestartMs - 1);
  EXPECT_EQ(helper.launches.size(), 1u);
  after(1);
  EXPECT_EQ(helper.launches.size(), 2u);
  EXPECT_EQ(owner.quits, 0);
  EXPECT_THAT(log.texts(), ElementsAre("Ui process gone", "Restart in 2000ms", "No uiPipeName",
                                       "Starting UI process", "UI process started"));
}

TEST_F(UiProcessTest, NoDesktopUserNoLaunchUntilTheNextChange) {
  score::setMode(score::kModeService);
  core.desktopUserChanged();
  score::setConsoleSessionId(-1);
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  after(SModuleNbSvrUiProcess::kLaunchFailedMs);
  EXPECT_THAT(helper.launches, IsEmpty());
  EXPECT_THAT(log.texts(), Contains("Can't start UI process - no desktop user"));
}

// After an elevation: the process that asked listens on the stored pipe and gets the server's
// messages; the name is gone from the store.
TEST_F(UiProcessTest, AStoredPipeNameReconnectsToItsUserInterfaceOnce) {
  os::PipeServerParams params;
  params.name = os::makeObjectName("uipipe", nullptr, nullptr, -1).c_str();
  os::NamedPipeListener listener(std::move(params));
  os::PersistentStoreFile store(0, nullptr);
  store.save("uiPipeName", listener.name(), static_cast<int>(std::strlen(listener.name())));

  core.desktopUserChanged();
  after(SModuleNbSvrUiProcess::kUserChangedMs);
  EXPECT_THAT(helper.launches, IsEmpty());
  plat::SecretBytes left;
  EXPECT_FALSE(store.load("uiPipeName", left));
  io::Io* accepted = listener.acceptWait(5000);
  ASSERT_NE(accepted, nullptr);
  UiEnd ui(accepted);
  io::test::runUntil(loop, [&] { return !ui.names.empty(); });
  EXPECT_THAT(ui.names, Contains(score::uimsg::kSetServerExe));
  EXPECT_THAT(log.texts(), Contains("Got uiPipeName " + std::string(listener.name())));
}

// A stored pipe that is gone, or whose server is not the desktop user: the name is dropped and a
// new user interface started; the server goes on.
TEST_F(UiProcessTest, AStaleOrForeignPipeNameIsDroppedAndANewUserInterfaceStarted) {
  const std::string gone = os::makeObjectName("uipipe", nullptr, nullptr, -1, 7).c_str();
  const std::string foreign = os::makeObjectName("uipipe", "nobody", nullptr, getpid(), 0).c_str();
  std::unique_ptr<plat::test::Child> nobody;
  os::test::ReachableCopy peer(NB_IPC_PEER);
  if (geteuid() == 0) {
    nobody = std::make_unique<plat::test::Child>(os::test::asNobody(
        {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", peer.path(), "serve", foreign}));
    ASSERT_EQ(nobody->readLine().rfind("ready", 0), 0u);
  }
  os::PersistentStoreFile store(0, nullptr);
  for (const std::string& name : {gone, foreign}) {
    if (name == foreign && !nobody) continue;  // needs root to serve as another account
    store.save("uiPipeName", name.data(), static_cast<int>(name.size()));
    const size_t before = helper.launches.size();
    core.desktopUserChanged();
    after(SModuleNbSvrUiProcess::kUserChangedConnectedMs);
    EXPECT_EQ(helper.launches.size(), before + 1) << name;
    EXPECT_EQ(owner.quits, 0);
    plat::SecretBytes left;
    EXPECT_FALSE(store.load("uiPipeName", left)) << name;
  }
}

}  // namespace
}  // namespace nbSvr
