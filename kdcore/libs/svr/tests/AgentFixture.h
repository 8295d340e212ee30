// The server side of the agent channel under test: a recording SServer, and a launcher whose
// agents run in the test's own process (the real agent-side proxy over a pipe pair, or a bare
// channel the test scripts), so that every delay can run on a manual clock.

#pragma once

#include <svr/AgentMgr.h>
#include <svr/AgentMsgs.h>
#include <svr/SDesktopAgent.h>
#include <svr/agent/SServerAgent.h>
#include <svr/agent/tests/RecordingServer.h>
#include <svr/tests/TestAgentDesktop.h>

#include <io/FdManager.h>
#include <io/LogDestIpc.h>
#include <io/MsgIpc.h>
#include <os/AppInfo.h>
#include <os/HandleIo.h>
#include <os/PipePair.h>
#include <plat/ManualClock.h>

#include <plat/tests/Eventually.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svr::test {

using testing::RecordingServer;

// An agent in this process: the real proxy with the synthetic desktop. Its log records stay
// in the process (bound to the pipe, they would come back through the server's "Agent" source
// and go out again).
struct InProcessAgent : SServerAgent::Callback, io::MsgIpc::Reader {
  explicit InProcessAgent(io::Io* io) {
    agentmsg::readLaunchPreamble(*io);
    proxy.accept(io);
    plat::LogDestIpc::instance().setIpc(nullptr);
    proxy.channel().addReader("setLogLevel", this);
  }
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc&) override { return true; }
  void serverDisconnected(SServerAgent*) override { ++disconnects; }

  TestAgentDesktop desktop;
  SServerAgent proxy{this, &desktop};
  int disconnects = 0;
};

class TestLauncher : public AgentMgrUser {
 public:
  enum Behaviour { kProxy, kRaw, kBadVersion, kSilent, kThrow, kPython };

  // Each launch makes a new agent of the current behaviour.
  Behaviour behaviour = kProxy;
  int launches = 0;
  std::unique_ptr<InProcessAgent> agent;
  // kRaw: the agent's end after the preamble; "init" is already on its way.
  std::unique_ptr<io::MsgIpc> raw;
  std::vector<bool> connections;
  // kPython: the scenario of fake_agent.py, and the running script.
  std::string scenario;
  std::unique_ptr<plat::test::Child> python;

  struct Owner : AgentMgrCallback {
    explicit Owner(TestLauncher* l) : launcher(l) {}
    void agentConnectionChanged(AgentMgr*, bool connected) override {
      launcher->connections.push_back(connected);
    }
    TestLauncher* launcher;
  } owner{this};

  TestLauncher() { setCallback(&owner); }
  ~TestLauncher() override { stop(); }

  void kill() {
    agent.reset();
    raw.reset();
  }

 protected:
  void launch() override {
    ++launches;
    if (behaviour == kThrow) throw plat::Exception("launch refused");
    agent.reset();
    raw.reset();
    if (behaviour == kPython) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      python = std::make_unique<plat::test::Child>(
          std::vector<std::string>{"/usr/bin/python3",
                                   NB_SOURCE_ROOT "/kdcore/libs/svr/tests/fake_agent.py",
                                   std::to_string(sv[1]), scenario},
          std::vector<int>{sv[1]});
      close(sv[1]);
      pipeConnected(new os::HandleIo(sv[0]));
      return;
    }
    os::PipePair pair = os::pipePair();
    io::Io* agentEnd = pair.second;
    pair.second = nullptr;
    pipeConnected(pair.first);
    pair.first = nullptr;
    if (behaviour == kProxy) {
      agent = std::make_unique<InProcessAgent>(agentEnd);
      return;
    }
    agentmsg::readLaunchPreamble(*agentEnd);
    raw = std::make_unique<io::MsgIpc>(nullptr, "Server", false, false);
    raw->accept(agentEnd);
    if (behaviour == kSilent) return;
    agentmsg::writeInit(
        *raw, behaviour == kBadVersion ? kAgentProtocolVersion ^ 1 : kAgentProtocolVersion);
    agentmsg::writeInitRectAndPf(*raw, rfb::Rect(0, 0, 64, 48), rfb::PixelFormat::rgb888());
  }
};

struct AgentFixture : ::testing::Test {
  AgentFixture() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  // Lets the loop pass what is readable (socket traffic inside the process is immediate).
  void settle(int turns = 30) {
    for (int i = 0; i < turns; ++i)
      manager.getMessage(nullptr, 2);
  }
  // Turns the loop until done (at most about 20 s of real time: the clock is the test's).
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i)
      manager.getMessage(nullptr, 5);
    return done();
  }
  // Turns the loop until count() reaches target, for as long as it grows.
  ::testing::AssertionResult waitWhileGrowing(const std::function<int64_t()>& count,
                                              int64_t target) {
    return plat::test::whileGrowing(count, target, [this] { manager.getMessage(nullptr, 5); });
  }
  void advance(int ms) {
    clock.advanceMs(ms);
    settle();
  }

  plat::ManualClock clock;
  io::FdManager manager;
  TestLauncher launcher;
  SDesktopAgent desktop{&launcher};
  RecordingServer server;
};

}  // namespace svr::test
