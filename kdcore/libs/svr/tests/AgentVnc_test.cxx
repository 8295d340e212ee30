// The whole road with real processes: the server launches a real agent process (test_agent.cxx)
// over the checked launch pipe, the agent draws its synthetic frames into shared memory, and a
// libvncclient viewer over loopback TCP sees them. Killing the agent shows the message screen,
// and the agent launched again brings the frames back.

#include <svr/AgentMgr.h>
#include <svr/SDesktopAgent.h>
#include <svr/tests/Loopback.h>
#include <svr/tests/ScriptedViewer.h>
#include <svr/tests/ServerFixture.h>
#include <svr/tests/TestAgentDesktop.h>

#include <io/FdManager.h>
#include <os/NamedPipe.h>
#include <plat/ManualClock.h>
#include <plat/tests/TempDir.h>
#include <rfb/ManagedPixelBuffer.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <signal.h>

namespace svr::testing {
namespace {

struct Connections : AgentMgrCallback {
  void agentConnectionChanged(AgentMgr*, bool connected) override { seen.push_back(connected); }
  void agentUnlaunchable(AgentMgr*, const plat::Exception& e) override {
    refused.push_back(e.str());
  }
  std::vector<bool> seen;
  std::vector<std::string> refused;
};

class AgentVncTest : public ::testing::Test {
 protected:
  AgentVncTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    mgr.setCallback(&connections);
    mgr.setAgentCmdLine({plat::String(NB_TEST_AGENT), plat::String("user")});
  }
  ~AgentVncTest() override {
    script.stop = true;
    if (viewer.joinable()) viewer.join();
    server.reset();
    mgr.stop();
  }

  // The viewer's next step shows what pb shows.
  void expect(const rfb::PixelBuffer& pb) { script.expect(pb, kFormats[0].pf); }
  void expectLastFrame() {
    rfb::ManagedPixelBuffer last(test::testAgentFormat(), test::testAgentRect());
    test::paintTestAgentFrame(last, test::kTestAgentFrames - 1);
    expect(last);
  }
  // The message screen is black at its edge; no frame of the test agent is.
  bool showsMessageScreen() {
    const rfb::PixelBuffer* pb = desktop.pixelBuffer();
    uint32_t pixel = 0;
    pb->getImage(&pixel, rfb::Rect(0, 0, 1, 1));
    const rfb::Colour c = pb->getPf().rgbFromPixel(pixel, nullptr);
    return c.r == 0 && c.g == 0 && c.b == 0;
  }
  bool loopUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline && !script.failed) {
      listener.acceptInto(*server);
      manager.getMessage(nullptr, 5);
      if (done()) return true;
    }
    return false;
  }
  bool waitForViewer() {
    return loopUntil([&] { return script.atStep(); });
  }

  io::FdManager manager;
  Connections connections;
  AgentMgrUser mgr;
  SDesktopAgent desktop{&mgr};
  std::unique_ptr<SServerRfb> server = std::make_unique<SServerRfb>("vnc", &desktop);
  NoneProtoFactory protocol{"d"};
  LoopbackListener listener;
  Script script;
  std::thread viewer;
};

TEST_F(AgentVncTest, ViewerSeesTheAgentsFramesAcrossAKill) {
  mgr.start(false);
  expectLastFrame();
  viewer = std::thread(viewerThread, &script, listener.port, kFormats[0], "zrle");
  ASSERT_TRUE(waitForViewer()) << "the agent's last frame";
  ASSERT_EQ(connections.seen, std::vector<bool>{true});

  // The agent dies: after 3000 ms the viewer sees the message screen.
  auto* pipe = dynamic_cast<os::HandleIo*>(desktop.channel().io());
  ASSERT_TRUE(pipe);
  const pid_t agentPid = os::peerCred(pipe->handle()).pid;
  ASSERT_GT(agentPid, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(agentPid, SIGKILL), 0);
  ASSERT_TRUE(loopUntil([&] { return connections.seen.size() == 2; }));
  ASSERT_TRUE(loopUntil([&] { return showsMessageScreen(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(3000));
  expect(*desktop.pixelBuffer());
  ASSERT_TRUE(waitForViewer()) << "the message screen";

  // The new agent, launched 5000 ms after the loss, brings the frames back.
  expectLastFrame();
  ASSERT_TRUE(waitForViewer()) << "frames of the relaunched agent";
  EXPECT_EQ(connections.seen, (std::vector<bool>{true, false, true}));
  EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(5000));
}

TEST_F(AgentVncTest, AgentOfAnotherVersionIsRefused) {
  mgr.setAgentCmdLine(
      {plat::String(NB_TEST_AGENT), plat::String("user"), plat::String("badversion")});
  mgr.start(false);
  ASSERT_TRUE(loopUntil([&] { return mgr.restartPending(); }, 10));
  EXPECT_TRUE(connections.seen.empty());
}

// An agent slower to start than the first 5 s wait is killed off no more: the next launch waits
// longer for it (on a manual clock; the agent connects once its gate opens).
TEST_F(AgentVncTest, AgentSlowerThanTheFirstWaitIsWaitedForLonger) {
  plat::ManualClock clock;
  plat::test::TempDir dir;
  const std::string gate = dir.path() + "/gate";
  auto starts = [&] {
    std::ifstream in(gate + ".started");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  };
  mgr.setAgentCmdLine({plat::String(NB_TEST_AGENT), plat::String("user"), plat::String("gate"),
                       plat::String(gate.c_str())});
  mgr.start(true);
  ASSERT_TRUE(loopUntil([&] { return starts() == 1; }));
  clock.advanceMs(5000);
  ASSERT_TRUE(loopUntil([&] { return mgr.restartPending(); }));
  clock.advanceMs(AgentMgrLauncher::kRestartMs);
  ASSERT_TRUE(loopUntil([&] { return starts() == 2; }));
  clock.advanceMs(9000);
  manager.getMessage(nullptr, 0);
  std::ofstream(gate).put('\n');
  ASSERT_TRUE(loopUntil([&] { return !connections.seen.empty(); }));
  EXPECT_EQ(connections.seen, std::vector<bool>{true});
  EXPECT_FALSE(mgr.restartPending());
}

}  // namespace
// A launch the system refuses for good (an argument over the kernel's limit) is tried a few
// times and then given up and reported, where it was retried every 2 s for ever.
TEST_F(AgentVncTest, ALaunchTheSystemRefusesEveryTimeIsGivenUp) {
  plat::ManualClock clock;
  mgr.setAgentCmdLine({plat::String(NB_TEST_AGENT), plat::String("user"),
                       plat::String(std::string(200 * 1024, 'x').c_str())});
  mgr.start(false);
  for (int i = 1; i < os::LaunchRefusals::kGiveUpAfter; ++i) {
    ASSERT_TRUE(mgr.restartPending()) << i;
    EXPECT_TRUE(connections.refused.empty());
    clock.advanceMs(AgentMgrLauncher::kLaunchErrorMs);
    for (int turn = 0; turn < 5; ++turn)  // the due restart runs, and fails again
      manager.getMessage(nullptr, 0);
  }
  EXPECT_FALSE(mgr.restartPending());
  ASSERT_EQ(connections.refused.size(), 1u);
  EXPECT_NE(connections.refused[0].find("Argument list too long"), std::string::npos)
      << connections.refused[0];
  EXPECT_TRUE(connections.seen.empty());
}

}  // namespace svr::testing
