// A faulty agent (fake_agent.py, Debian's Python) on the other end of the pipe: every kind of
// bad input closes the channel, the server keeps its picture and the agent is launched again.

#include <svr/tests/AgentFixture.h>

namespace svr::test {
namespace {

struct AgentFaultsTest : AgentFixture {
  AgentFaultsTest() {
    launcher.behaviour = TestLauncher::kPython;
    desktop.start(&server);
  }
  bool connected() { return launcher.connections == std::vector<bool>{true}; }
  bool dropped() { return launcher.connections == (std::vector<bool>{true, false}); }
};

TEST_F(AgentFaultsTest, SoundAgentIsServed) {
  launcher.scenario = "good";
  launcher.start(false);
  ASSERT_TRUE(waitFor([&] {
    return server.pb && server.pb->getRect().width() == 64 && desktop.channel().connected() &&
           server.pixelBuffers >= 3;
  }));
  EXPECT_TRUE(connected());
}

TEST_F(AgentFaultsTest, FaultyMessagesCloseTheChannel) {
  for (const char* scenario :
       {"oversize", "blobcount", "cursorcount", "stride", "smallshm", "regions"}) {
    SCOPED_TRACE(scenario);
    launcher.stop();
    launcher.connections.clear();
    launcher.scenario = scenario;
    launcher.start(false);
    ASSERT_TRUE(waitFor([&] { return dropped(); }));
    EXPECT_TRUE(launcher.restartPending());
    // The server keeps a buffer it can encode from.
    ASSERT_TRUE(server.pb);
    EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 64, 48));
  }
}

// An unsealed section is refused softly: the agent has 1000 ms to send a usable one.
TEST_F(AgentFaultsTest, UnsealedSectionStartsTheGuard) {
  launcher.scenario = "unsealed";
  launcher.start(false);
  ASSERT_TRUE(waitFor([&] { return connected() && server.pixelBuffers >= 2; }));
  for (int i = 0; i < 50; ++i)
    manager.getMessage(nullptr, 2);
  advance(999);
  EXPECT_TRUE(connected());
  advance(1);
  EXPECT_TRUE(dropped());
  EXPECT_TRUE(launcher.restartPending());
}

}  // namespace
}  // namespace svr::test
