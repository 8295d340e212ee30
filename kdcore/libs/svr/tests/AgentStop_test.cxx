// A real agent process stopped (SIGSTOP) while a viewer types into it, on both roads: version
// 3.8 with security None from a socket viewer, and the cloud's version 5.0 with pre-shared keys
// from the independent Python viewer, which answers keep-alive syncs as they come. The viewer
// types more than every queue on the way holds, so it ends up read no further; a manual clock
// then lets the 130 s of a long stop pass, with the keep-alive at its default. The viewer stays,
// and once the agent goes on every key reaches it, in order, and the viewer is served again.

#include <svr/AgentInputQueue.h>
#include <svr/AgentMgr.h>
#include <svr/SConn.h>
#include <svr/SDesktopAgent.h>
#include <svr/tests/Loopback.h>
#include <svr/tests/NoneProto.h>
#include <svr/tests/SocketViewer.h>

#include <rfbsec/tests/PskHarness.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <plat/ManualClock.h>
#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace svr::testing {
namespace {

// More than the agent's queue and a viewer's backlog hold together; half of them presses.
constexpr int kKeys =
    2 * ((SConn::kMaxHeldInput + AgentInputQueue::kMaxQueued + AgentInputQueue::kMaxInFlight) / 2 +
         400);

// The line the test agent logs for the i-th key the viewers type: letters pressed and released.
std::string keyLine(int i) {
  char line[16];
  snprintf(line, sizeof line, "%x %d", 0x61 + i / 2 % 26, i % 2 == 0 ? 1 : 0);
  return line;
}

class AgentStopTest : public ::testing::TestWithParam<const char*> {
 protected:
  AgentStopTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    mgr.setAgentCmdLine({plat::String(NB_TEST_AGENT), plat::String("user"), plat::String("keylog"),
                         plat::String(keyLog.c_str())});
  }
  ~AgentStopTest() override {
    if (agentPid > 0) kill(agentPid, SIGCONT);
    // After a failed assertion the viewer may still wait for the agent, or be blocked on a
    // connection no loop serves: let it go on, and close the server's end under it.
    agentOn = true;
    server.reset();
    if (viewerThread.joinable()) viewerThread.join();
    mgr.stop();
  }

  bool loopUntil(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      listener.acceptInto(*server, psk ? rfbsec::testing::pskParams() : nullptr);
      manager.getMessage(nullptr, 5);
      if (done()) return true;
    }
    return false;
  }
  SConn* conn() { return server->connections().empty() ? nullptr : server->connections().front(); }

  plat::ManualClock clock;
  io::FdManager manager;
  plat::test::TempDir dir;
  const std::string keyLog = dir.path() + "/keys";
  AgentMgrUser mgr;
  SDesktopAgent desktop{&mgr};
  rfbsec::testing::SecuritySetup security;
  std::unique_ptr<SServerRfb> server = std::make_unique<SServerRfb>(
      "held", &desktop, &security.secTypes, &security.ciphers, &security.authProto);
  NoneProtoFactory protocol{"d"};
  LoopbackListener listener;
  const bool psk = std::string(GetParam()) == "5.0";
  pid_t agentPid = -1;
  // Shared with the viewer thread, which may outlive the test body when an assertion fails.
  std::atomic<bool> agentOn{false}, served{false}, typed{false}, viewerDone{false};
  std::thread viewerThread;
};

TEST_P(AgentStopTest, TypingViewerStaysThroughALongStop) {
  mgr.start(false);
  ASSERT_TRUE(loopUntil([&] { return desktop.channel().connected(); }));
  auto* pipe = dynamic_cast<os::HandleIo*>(desktop.channel().io());
  ASSERT_TRUE(pipe);
  agentPid = os::peerCred(pipe->handle()).pid;
  ASSERT_GT(agentPid, 0);
  ASSERT_EQ(kill(agentPid, SIGSTOP), 0);

  std::unique_ptr<plat::test::Child> pskViewer;
  if (psk) {
    pskViewer = std::make_unique<plat::test::Child>(
        std::vector<std::string>{
            "/usr/bin/python3", NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py",
            "--connect", "127.0.0.1:" + std::to_string(listener.port), "--client-psk",
            rfbsec::testing::kViewerPsk, "--server-psk", rfbsec::testing::kServerPsk, "--keys",
            std::to_string(kKeys), "--sync"},
        plat::test::Child::Options{{}, dir.path() + "/out", dir.path() + "/err"});
  } else {
    viewerThread = std::thread([this, port = listener.port] {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
      } done{viewerDone};
      SocketViewer v(port);
      std::string keys;
      for (int i = 0; i < kKeys; ++i)
        keys += clientmsg::key(0x61 + i / 2 % 26, i % 2 == 0);
      if (!v.ok() || !v.send(keys)) return;
      typed = true;
      while (!agentOn)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      v.requestUpdate(0, 0, v.width(), v.height(), false);
      served = v.readUpdate(30000);
    });
  }
  ASSERT_TRUE(loopUntil([&] { return conn() && conn()->heldInput() == SConn::kMaxHeldInput; }))
      << "the viewer's backlog did not fill" << (psk ? dir.read("out") + dir.read("err") : "");

  // The stop lasts 130 s; the keep-alive sends its syncs meanwhile.
  for (int s = 0; s < 130; ++s) {
    clock.advanceMs(1000);
    manager.getMessage(nullptr, 0);
  }
  ASSERT_EQ(server->connections().size(), 1u);
  EXPECT_NE(conn()->state, rfb::SConnection::stateClosed) << conn()->closeReason.str();

  ASSERT_EQ(kill(agentPid, SIGCONT), 0);
  agentOn = true;
  auto keyLines = [&] { return plat::test::lines(dir.read("keys")); };
  EXPECT_TRUE(loopUntil([&] { return keyLines().size() >= size_t{kKeys}; }))
      << keyLines().size() << " keys reached the agent";
  const std::vector<std::string> got = keyLines();
  ASSERT_EQ(got.size(), size_t{kKeys});
  for (int i = 0; i < kKeys; ++i)
    ASSERT_EQ(got[i], keyLine(i)) << "key " << i;

  if (psk) {
    int status = -1;
    ASSERT_TRUE(loopUntil([&] { return pskViewer->ended(&status); }));
    const std::string out = dir.read("out");
    EXPECT_EQ(status, 0) << out << dir.read("err");
    EXPECT_NE(out.find("OK keys " + std::to_string(kKeys)), std::string::npos) << out;
    EXPECT_NE(out.find("OK sync 00001234"), std::string::npos) << out;
  } else {
    // The server answers the viewer's update request only while the loop runs.
    EXPECT_TRUE(loopUntil([&] { return viewerDone.load(); }));
    EXPECT_TRUE(typed);
    viewerThread.join();
    EXPECT_TRUE(served) << "no update after the stop";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, AgentStopTest, ::testing::Values("3.8", "5.0"),
                         [](const auto& info) { return info.param[0] == '3' ? "Rfb38" : "Rfb50"; });

}  // namespace
}  // namespace svr::testing
