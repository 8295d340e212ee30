// A real agent process stopped (SIGSTOP) while viewers type into it.
//
// On both roads, version 3.8 with security None from a socket viewer and the cloud's version
// 5.0 with pre-shared keys from the independent Python viewer, which answers keep-alive syncs as
// they come: the viewer types more than every queue on the way holds, so it ends up read no
// further; a manual clock then lets the 130 s of a long stop pass, with the keep-alive at its
// default. The viewer stays, and once the agent goes on every key reaches it, in order, and the
// viewer is served again.
//
// While the agent is stopped, a viewer's flood keeps another's keys waiting behind no more than
// what is on the pipe, and a viewer that leaves, or that End Session closes, takes its flood
// with it and lets go of what it holds.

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
#include <plat/Handle.h>
#include <plat/ManualClock.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace svr::testing {
namespace {

// More than the pipe and a viewer's backlog hold together; half of them presses.
constexpr int kKeys = 2 * ((SConn::kMaxHeldInput + AgentInputQueue::kMaxInFlight) / 2 + 400);

// The line the test agent logs for the i-th key the viewers type: letters pressed and released.
std::string keyLine(int i) {
  char line[16];
  snprintf(line, sizeof line, "%x %d", 0x61 + i / 2 % 26, i % 2 == 0 ? 1 : 0);
  return line;
}

class AgentHeldTest : public ::testing::Test {
 protected:
  explicit AgentHeldTest(bool psk) : psk(psk) {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    mgr.setAgentCmdLine({plat::String(NB_TEST_AGENT), plat::String("user"), plat::String("keylog"),
                         plat::String(keyLog.c_str())});
  }
  ~AgentHeldTest() override {
    if (agentPid > 0) kill(agentPid, SIGCONT);
    // After a failed assertion a viewer may still wait for the agent or the test, or be blocked
    // on a connection no loop serves: let it go on, and close the server's end under it.
    agentOn.set();
    keysIn.set();
    tap.set();
    leave.set();
    server.reset();
    if (viewerThread.joinable()) viewerThread.join();
    for (std::thread& t : viewers)
      t.join();
    mgr.stop();
  }

  // Starts the agent and stops it (SIGSTOP): what reaches the pipe from then on waits there.
  void startAndStopAgent() {
    mgr.start(false);
    ASSERT_TRUE(loopUntil([&] { return desktop.channel().connected(); }));
    auto* pipe = dynamic_cast<os::HandleIo*>(desktop.channel().io());
    ASSERT_TRUE(pipe);
    agentPid = os::peerCred(pipe->handle()).pid;
    ASSERT_GT(agentPid, 0);
    ASSERT_EQ(kill(agentPid, SIGSTOP), 0);
  }

  // A turn of the test's loop, which also hands the viewers' connections to the server.
  void turn() {
    listener.acceptInto(*server, psk ? rfbsec::testing::pskParams() : nullptr);
    manager.getMessage(nullptr, 5);
  }
  bool loopUntil(const std::function<bool()>& done, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      turn();
      if (done()) return true;
    }
    return false;
  }
  // Turns the loop until count() reaches target, for as long as it grows: what a viewer floods
  // or the agent takes comes as fast as a loaded machine lets it.
  ::testing::AssertionResult loopWhileGrowing(const std::function<int64_t()>& count,
                                              int64_t target) {
    return plat::test::whileGrowing(count, target, [this] { turn(); });
  }
  // Turns the loop until a viewer's backlog is full, which is exactly kMaxHeldInput events.
  ::testing::AssertionResult backlogFills() {
    auto mostHeld = [this] {
      int64_t most = 0;
      for (SConn* c : server->connections())
        most = std::max<int64_t>(most, c->heldInput());
      return most;
    };
    ::testing::AssertionResult filled = loopWhileGrowing(mostHeld, SConn::kMaxHeldInput);
    if (filled && mostHeld() != SConn::kMaxHeldInput)
      return ::testing::AssertionFailure()
             << mostHeld() << " events held, more than a viewer may have waiting";
    return filled;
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
  const bool psk;
  pid_t agentPid = -1;
  // Shared with the viewer threads, which may outlive the test body when an assertion fails.
  // Gates the viewers' threads wait at, as long as the test may wait on progress; the test's end
  // opens them all.
  static constexpr int kGateMs = plat::test::kProgressCapMs;
  plat::Event agentOn, keysIn, tap, leave;
  std::atomic<bool> served{false}, typed{false}, viewerDone{false};
  std::thread viewerThread;
  std::vector<std::thread> viewers;
};

class AgentStopTest : public AgentHeldTest, public ::testing::WithParamInterface<const char*> {
 protected:
  AgentStopTest() : AgentHeldTest(std::string(GetParam()) == "5.0") {}
};

TEST_P(AgentStopTest, TypingViewerStaysThroughALongStop) {
  ASSERT_NO_FATAL_FAILURE(startAndStopAgent());

  std::unique_ptr<plat::test::Child> pskViewer;
  if (psk) {
    pskViewer = std::make_unique<plat::test::Child>(
        std::vector<std::string>{
            "/usr/bin/python3", NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py",
            "--connect", "127.0.0.1:" + std::to_string(listener.port), "--client-psk",
            rfbsec::testing::kViewerPsk, "--server-psk", rfbsec::testing::kServerPsk, "--keys",
            std::to_string(kKeys), "--sync", "--linger"},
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
      agentOn.wait(kGateMs);
      v.requestUpdate(0, 0, v.width(), v.height(), false);
      // The server reads the request once half the backlog has gone.
      served = v.readUpdate(kGateMs);
      // A viewer that leaves takes its keys still on their way with it.
      keysIn.wait(kGateMs);
    });
  }
  ASSERT_TRUE(backlogFills()) << "the viewer's backlog did not fill"
                              << (psk ? dir.read("out") + dir.read("err") : "");

  // The stop lasts 130 s; the keep-alive sends its syncs meanwhile.
  for (int s = 0; s < 130; ++s) {
    clock.advanceMs(1000);
    manager.getMessage(nullptr, 0);
  }
  ASSERT_EQ(server->connections().size(), 1u);
  EXPECT_NE(conn()->state, rfb::SConnection::stateClosed) << conn()->closeReason.str();

  ASSERT_EQ(kill(agentPid, SIGCONT), 0);
  agentOn.set();
  // The log's lines are all as long, so its size counts them: reading the whole log at every
  // turn of the loop would hold the keys back.
  const int64_t lineBytes = keyLine(0).size() + 1;
  auto keysLogged = [&] {
    struct stat st;
    return stat(keyLog.c_str(), &st) == 0 ? st.st_size / lineBytes : 0;
  };
  EXPECT_TRUE(loopWhileGrowing(keysLogged, kKeys)) << "keys that reached the agent";
  const std::vector<std::string> got = plat::test::lines(dir.read("keys"));
  ASSERT_EQ(got.size(), size_t{kKeys});
  for (int i = 0; i < kKeys; ++i)
    ASSERT_EQ(got[i], keyLine(i)) << "key " << i;
  keysIn.set();

  if (psk) {
    // It stays until the server hangs up.
    server->closeClients(rfb::ConnClose("Done", "ServerClosed", 5));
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

constexpr int kInFlight = AgentInputQueue::kMaxInFlight;
const std::string kShiftDown = "ffe1 1", kCtrlDown = "ffe3 1", kCtrlUp = "ffe3 0";
const std::string kTapDown = "7a 1", kTapUp = "7a 0";

// A flooding viewer's input: button 1 and Control pressed and held, then more Shift taps than
// the server holds.
std::string flood() {
  std::string bytes = clientmsg::pointer(1, 10, 10) + clientmsg::key(0xffe3, true);
  for (int i = 0; i < SConn::kMaxHeldInput + 8000; ++i)
    bytes += clientmsg::key(0xffe1, i % 2 == 0);
  return bytes;
}

class AgentInputTest : public AgentHeldTest {
 protected:
  AgentInputTest() : AgentHeldTest(false) {
    // The peer's end follows its data: with the flood held unread, a receive window that
    // autotuning left small on a loaded machine would keep the end at the flooder.
    int size = 1 << 20;
    setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // Runs body with a socket viewer of its own that has connected, on a thread of its own.
  void startViewer(std::function<void(SocketViewer&)> body) {
    viewers.emplace_back([port = listener.port, body = std::move(body)] {
      SocketViewer v(port);
      // Room for the whole flood at the viewer, which then leaves at once.
      int size = 1 << 20;
      setsockopt(v.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      if (v.ok()) body(v);
    });
  }
  // A viewer that connects, taps z once tap is set, and stays; true once it is the one served.
  bool startTapper() {
    startViewer([this](SocketViewer& v) {
      tapperIn = true;
      tap.wait(kGateMs);
      v.send(clientmsg::key('z', true) + clientmsg::key('z', false));
      agentOn.wait(kGateMs);
    });
    return loopUntil([&] { return tapperIn && server->connections().size() == 1; });
  }
  // A viewer that floods, then does the rest; true once the server holds its backlog.
  ::testing::AssertionResult startFlooder(std::function<void(SocketViewer&)> rest) {
    startViewer([rest = std::move(rest)](SocketViewer& v) {
      v.send(flood());
      rest(v);
    });
    return backlogFills();
  }
  SConn* connHolding(int events) {
    for (SConn* c : server->connections())
      if (c->heldInput() == events) return c;
    return nullptr;
  }
  std::vector<std::string> keyLines() { return plat::test::lines(dir.read("keys")); }
  bool logged(const std::string& line) {
    const std::vector<std::string> got = keyLines();
    return std::find(got.begin(), got.end(), line) != got.end();
  }
  // What reached the agent of a flood that ended with the connection: no more Shift presses
  // than were on the pipe then, and Control and the button let go after them.
  void expectFloodCut() {
    const std::vector<std::string> got = keyLines();
    EXPECT_LE(std::count(got.begin(), got.end(), kShiftDown), kInFlight / 2);
    auto ctrlUp = std::find(got.begin(), got.end(), kCtrlUp);
    auto buttonUp = std::find(got.begin(), got.end(), "p 0");
    ASSERT_NE(ctrlUp, got.end());
    ASSERT_NE(buttonUp, got.end());
    EXPECT_EQ(std::find(ctrlUp, got.end(), kShiftDown), got.end());
    EXPECT_EQ(std::find(buttonUp, got.end(), kShiftDown), got.end());
  }

  std::atomic<bool> tapperIn{false}, flooderGone{false};
};

// A viewer floods and leaves while the agent is stopped and its backlog waits: the server
// learns of it without reading the rest of the flood, drops what did not reach the pipe, and
// lets go of Control and the button; the other viewer's tap comes right after.
TEST_F(AgentInputTest, FloodOfAViewerThatLeavesGoesWithIt) {
  ASSERT_NO_FATAL_FAILURE(startAndStopAgent());
  ASSERT_TRUE(startTapper());
  // Leaving before the server read any of it would take the whole flood along, and the pipe
  // would not be full for the tap.
  ASSERT_TRUE(startFlooder([this](SocketViewer& v) {
    leave.wait(kGateMs);
    v.close();
    flooderGone = true;
  }));
  leave.set();
  ASSERT_TRUE(loopUntil([&] { return flooderGone && server->connections().size() == 1; }, 20))
      << "the viewer that left is still served";
  tap.set();
  ASSERT_TRUE(loopUntil([&] { return connHolding(2); }));

  ASSERT_EQ(kill(agentPid, SIGCONT), 0);
  ASSERT_TRUE(loopUntil([&] { return logged(kTapUp); }));
  ASSERT_NO_FATAL_FAILURE(expectFloodCut());
  EXPECT_TRUE(logged(kCtrlDown));
}

// End Session while a viewer's flood waits: none of the flood that did not reach the pipe
// follows, and what the viewer held is let go.
TEST_F(AgentInputTest, EndSessionDropsTheBacklog) {
  ASSERT_NO_FATAL_FAILURE(startAndStopAgent());
  ASSERT_TRUE(startFlooder([this](SocketViewer&) { agentOn.wait(kGateMs); }));
  server->closeClients(rfb::ConnClose("Ended by the user", "ServerClosed", 5));
  ASSERT_TRUE(loopUntil([&] { return server->connections().empty(); }));

  ASSERT_EQ(kill(agentPid, SIGCONT), 0);
  ASSERT_TRUE(loopUntil([&] { return logged(kCtrlUp) && logged("p 0"); }));
  expectFloodCut();
}

// While a viewer's flood waits, another's tap waits behind no more than what is on the pipe
// and one event of the flood.
TEST_F(AgentInputTest, AFloodKeepsAnotherViewerBehindThePipeOnly) {
  ASSERT_NO_FATAL_FAILURE(startAndStopAgent());
  ASSERT_TRUE(startTapper());
  ASSERT_TRUE(startFlooder([this](SocketViewer&) { agentOn.wait(kGateMs); }));
  tap.set();
  ASSERT_TRUE(loopUntil([&] { return connHolding(2); }));

  ASSERT_EQ(kill(agentPid, SIGCONT), 0);
  ASSERT_TRUE(loopUntil([&] { return logged(kTapUp); }));
  const std::vector<std::string> got = keyLines();
  const auto before = std::find(got.begin(), got.end(), kTapDown) - got.begin();
  EXPECT_LE(before, kInFlight + 1);
}

}  // namespace
}  // namespace svr::testing
