// The server application over a fake agent link: the agent command line, agent reports,
// "inputDesktop" and "captureBroken" from the agent, session events of the served session and
// the suspend that disconnects every viewer.

#include <smisc/linux/ServerApp.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <svr/tests/ServerFixture.h>

#include <os/ExePath.h>
#include <os/PowerMonitor.h>
#include <os/RegKey.h>
#include <os/tests/RegTestRoot.h>

#include <gmock/gmock.h>

namespace smisc {
namespace {

using ::testing::ElementsAre;

// Stands in for the agent. It records the command line, each start and each forwarded session
// event, and joins channel and peer through an in-memory pair. Messages written on peer arrive on
// the channel the application reads, and what the application sends on the channel reaches the
// recorder.
class FakeAgent : public AgentLink {
 public:
  FakeAgent() : channel(nullptr, "Agent", false, false), peer(nullptr, "AgentSide", false, false) {
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("agent");
    channel.accept(pair.a);
    peer.accept(pair.b);
    peer.addReader(nullptr, &recorder);
  }
  svr::SDesktop* desktop() override { return &fakeDesktop; }
  io::MsgIpc* agentIpc() override { return &channel; }
  void setCallback(Callback* cb) override { callback = cb; }
  void setCommandLine(const std::vector<plat::String>& args) override {
    commandLine.clear();
    for (const plat::String& a : args)
      commandLine.push_back(a.c_str());
  }
  void start(bool launchNow) override { starts.push_back(launchNow); }
  void sessionEvent(uint32_t event, uint32_t session) override {
    events.push_back(std::to_string(event) + "/" + std::to_string(session));
  }
  // Fixed at 1, the session the tests treat as served.
  int sessionId() const override { return 1; }
  // The loop is pumped after the message ends, so the application has handled it before send
  // returns.
  void send(const char* name, const std::string& body) {
    rdr::FramedOutStream& os = peer.writeMsg(name);
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
    svr::testing::Viewer::pump();
  }

  svr::testing::FakeDesktop fakeDesktop;
  io::MsgIpc channel;
  io::MsgIpc peer;
  struct : io::MsgIpc::Reader {
    bool processMsg(const char* name, rdr::InStream&, io::MsgIpc&) override {
      names.push_back(name);
      return true;
    }
    std::vector<std::string> names;
  } recorder;
  Callback* callback = nullptr;
  std::vector<std::string> commandLine;
  std::vector<bool> starts;
  std::vector<std::string> events;
};

class ServerAppTest : public ::testing::Test {
 protected:
  ServerAppTest() {
    // The application identity is set only when none exists yet, so it is set once per process.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    score::test::eventLog().clear();
    // The recording feature logs each call as "R:<event>", which count and the event-log
    // expectations match against.
    new score::test::RecordingFeature("R", &manager);
    manager.enableAll(true);
  }
  ~ServerAppTest() override { score::setMode(score::kModeUser); }

  // The application owns the fake agent; agent keeps a raw pointer to it that is valid until app
  // is reset.
  ServerApp& make(std::vector<plat::String> args = {"/opt/agent", "-agent", "user"}) {
    auto fake = std::make_unique<FakeAgent>();
    agent = fake.get();
    app = std::make_unique<ServerApp>(std::move(fake), args);
    return *app;
  }
  int count(const char* event) {
    return static_cast<int>(
        std::count(score::test::eventLog().begin(), score::test::eventLog().end(), event));
  }

  os::test::RegTestRoot registry;
  io::FdManager loop;
  score::test::LoopDrain drain{loop};
  score::test::TestManager manager;
  FakeAgent* agent = nullptr;
  std::unique_ptr<ServerApp> app;
};

TEST_F(ServerAppTest, AgentCommandLine) {
  make();
  EXPECT_THAT(agent->commandLine, ElementsAre("/opt/agent", "-agent", "user"));
  // start is called once, with launchNow false.
  EXPECT_THAT(agent->starts, ElementsAre(false));
  app.reset();
  // Without one: _AgentExe beside the program (here: a file that is there), then the mode.
  const plat::String self = os::getModuleFileName(nullptr, true, false);
  // base is the test program's own file name, the part after the last slash, so the agent named
  // here exists beside the program.
  const char* base = strrchr(self.c_str(), '/') + 1;
  svr::testing::ParamSetting exe("_AgentExe", base);
  // With no arguments the command line becomes the full path of that file, then the mode's name.
  make({});
  EXPECT_THAT(agent->commandLine, ElementsAre(self.c_str(), "user"));
  app.reset();
  // Only a program beside this one, named by its plain file name: the server may run as root.
  for (const std::string& name :
       {std::string("no-such-agent"), std::string(self.c_str()), std::string("../") + base,
        std::string("./") + base, std::string("."), std::string("..")}) {
    svr::testing::ParamSetting refused("_AgentExe", name.c_str());
    EXPECT_THROW(make({}), plat::Exception) << name;
  }
}

TEST_F(ServerAppTest, AgentReportsInUserAndServiceMode) {
  make();
  // The calls alternate true, false, true. In user mode they yield one desktopUserChanged event
  // and two captureFailMsg messages to the agent.
  for (int i = 0; i < 3; ++i)
    app->agentConnected(agent, i % 2 == 0);
  svr::testing::Viewer::pump();
  EXPECT_EQ(count("R:desktopUserChanged"), 1);
  EXPECT_EQ(
      std::count(agent->recorder.names.begin(), agent->recorder.names.end(), "captureFailMsg"), 2);
  app.reset();

  score::setMode(score::kModeService);
  score::test::eventLog().clear();
  make();
  // In service mode each of the three calls reports desktopUserChanged, and the console session id
  // becomes the agent's session, 1.
  for (int i = 0; i < 3; ++i)
    app->agentConnected(agent, i % 2 == 0);
  EXPECT_EQ(count("R:desktopUserChanged"), 3);
  EXPECT_EQ(score::consoleSessionId(), 1);
  app->quit();  // the service's loop goes on
}

TEST_F(ServerAppTest, InputDesktopAndCaptureBroken) {
  make();
  // The body is a length byte of 8 followed by the eight letters. The lowercase name does not
  // count as the logon desktop, while "Winlogon" does, so the match is case-sensitive.
  agent->send("inputDesktop", std::string("\x08winlogon", 9));
  EXPECT_STREQ(app->inputDesktop(), "winlogon");
  EXPECT_FALSE(app->logonDesktopExt().onLogonDesktop());
  agent->send("inputDesktop", std::string("\x08Winlogon", 9));
  EXPECT_TRUE(app->logonDesktopExt().onLogonDesktop());

  score::StatusEventDb* db = app->core().getStatusEventDb();
  // Sending the same broken report twice still leaves a single event; a zero byte then removes it.
  agent->send("captureBroken", std::string(1, '\1'));
  agent->send("captureBroken", std::string(1, '\1'));
  ASSERT_EQ(db->getEvents().size(), 1u);
  auto e = db->getEvent("CaptureBroken");
  EXPECT_EQ(e->severity, score::StatusEvent::kWarning);
  EXPECT_EQ(e->recFlags, 2);
  EXPECT_STREQ(e->resolver.c_str(), "expert/CaptureMethod");
  agent->send("captureBroken", std::string(1, '\0'));
  EXPECT_TRUE(db->getEvents().empty());
}

TEST_F(ServerAppTest, SessionEventsOfTheServedSession) {
  // Service mode, the AutoLogonOverride parameter and a registry value of "1" are all set before
  // the application is made.
  score::setMode(score::kModeService);
  svr::testing::ParamSetting on("AutoLogonOverride", "1");
  {
    os::RegKey key(os::KEY_ALL_ACCESS);
    bool create = true;
    key.open(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey, os::KEY_ALL_ACCESS,
             os::kRegModeDefault, &create);
    key.setString(AutoLogonOverride::kValue, "1");
  }
  make();
  app->agentConnected(agent, true);  // serves session 1
  agent->events.clear();
  score::test::eventLog().clear();

  // Three session changes produce two agent events, and only the lock of the served session 1
  // reaches the features as R:locked.
  app->sessionChange(ServerApp::kLock, 2);
  app->sessionChange(ServerApp::kConsoleConnect, 2);
  app->sessionChange(ServerApp::kLock, 1);
  EXPECT_THAT(agent->events, ElementsAre("1/2", "7/1"));
  EXPECT_THAT(score::test::eventLog(), ElementsAre("R:locked"));

  svr::testing::NoneProtoFactory protocol{"d"};
  auto winlogon = [] {
    os::RegKey key;
    key.open(os::RegRoot::localMachine, AutoLogonOverride::kWinlogonKey, os::KEY_READ);
    return std::string(key.getString(AutoLogonOverride::kValue).c_str());
  };
  svr::testing::Viewer v(*app->core().getServer());
  v.handshake();
  // A logoff with a viewer connected but no key held leaves the value at "1". With that key held
  // down, a logoff writes "0" and the following logon writes "1" again.
  app->sessionChange(ServerApp::kLogoff, 1);
  EXPECT_EQ(winlogon(), "1");
  v.key(0xFFE2, true);
  app->sessionChange(ServerApp::kLogoff, 1);
  EXPECT_EQ(winlogon(), "0");
  app->sessionChange(ServerApp::kLogon, 1);
  EXPECT_EQ(winlogon(), "1");
  v.key(0xFFE2, false);
}

TEST_F(ServerAppTest, PowerMonitorsSuspendDisconnectsEveryViewer) {
  make();
  svr::testing::NoneProtoFactory protocol{"d"};
  svr::testing::Listener listener;
  app->core().getServer()->addListener(&listener);
  svr::testing::Viewer v(*app->core().getServer());
  v.handshake();
  // What the process's power monitor does when the machine is about to sleep.
  for (os::PowerMonitor::Callback* c : os::PowerMonitor::callbacks())
    c->suspending();
  svr::testing::Viewer::pump();
  ASSERT_EQ(listener.removedReasons.size(), 1u);
  // Exactly one viewer removal is reported, and its reason carries the suspend marker.
  EXPECT_NE(listener.removedReasons[0].find("|ServerSuspended|7"), std::string::npos);
  app->core().getServer()->removeListener(&listener);
  app.reset();
  // After the application is destroyed no power callback remains registered.
  EXPECT_TRUE(os::PowerMonitor::callbacks().empty());
}

}  // namespace
}  // namespace smisc
