#include <svr/AgentMsgs.h>
#include <svr/agent/SDisplay.h>
#include <svr/agent/ScreenBlanker.h>

#include <svr/agent/tests/RecordingOwner.h>
#include <svr/tests/AgentPipe.h>

#include <os/tests/FakeMonitors.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace svr {
namespace {

using plat::test::ParamSetting;

namespace am = agentmsg;

constexpr uint32_t kOn = 1, kOff = 4;

// The U8 answers the server end of the pipe receives, by name.
struct Replies : io::MsgIpc::Reader {
  std::vector<std::pair<std::string, int>> got;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    got.emplace_back(name, am::readU8Msg(body));
    return true;
  }
};

class MonitorBlankingTest : public ::testing::Test {
 protected:
  MonitorBlankingTest() {
    panel.modes = {kOn, kOn};
    pipe.server.addReader(am::kBlankingTestReply, &replies);
  }
  os::MonitorBlanker::SourceFactory panels() {
    return [this] { return std::make_unique<os::testing::PanelSource>(panel); };
  }
  // Runs the loop, which carries the messages, until every monitor is in that mode.
  bool allAre(uint32_t mode) {
    return pipe.run([&] { return panel.mode(0) == mode && panel.mode(1) == mode; }, 2000);
  }
  void sendTest(uint8_t mode) { am::writeU8Msg(pipe.server, am::kBlankingTest, mode); }

  os::testing::Panel panel;
  test::AgentPipe pipe;
  Replies replies;
};

// Every way blanking stops being in force powers the monitors on again, with or without
// _UnblankOnDisconnect.
TEST_F(MonitorBlankingTest, MonitorsComeBackOnWheneverBlankingStops) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<ScreenBlankerMonitor>&)> stop;
  };
  const Case cases[] = {
      {"disabled", [](auto& m) { m->setBlank(false, true); }},
      {"last viewer left", [](auto& m) { m->setBlank(true, false); }},
      {"both at once", [](auto& m) { m->setBlank(false, false); }},
      {"destroyed", [](auto& m) { m.reset(); }},
  };
  for (const char* unblankOnDisconnect : {"0", "1"}) {
    ParamSetting setting("_UnblankOnDisconnect", unblankOnDisconnect);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " _UnblankOnDisconnect=" + unblankOnDisconnect);
      auto monitor = std::make_unique<ScreenBlankerMonitor>(pipe.agent, ":none", panels());
      monitor->setBlank(true, true);
      ASSERT_TRUE(allAre(kOff));
      c.stop(monitor);
      EXPECT_TRUE(allAre(kOn));
    }
  }
}

TEST_F(MonitorBlankingTest, BlanksOnlyWhileEnabledAndActive) {
  ScreenBlankerMonitor monitor(pipe.agent, ":none", panels());
  monitor.setBlank(false, true);
  EXPECT_FALSE(monitor.hasBlanker());  // not needed yet
  monitor.setBlank(true, false);
  ASSERT_TRUE(monitor.hasBlanker());
  pipe.run([] { return false; }, 200);
  EXPECT_EQ(panel.mode(0), kOn);
  monitor.setBlank(true, true);
  EXPECT_TRUE(allAre(kOff));
  // Woken locally while blanking stays on: nothing powers the monitors on.
  monitor.setBlank(true, true);
  {
    std::lock_guard<std::mutex> g(panel.lock);
    panel.writes.clear();
  }
  pipe.run([] { return false; }, 200);
  EXPECT_TRUE(panel.writes.empty());
}

// The channel may go first: the monitor neither writes to it nor unregisters from it then.
TEST_F(MonitorBlankingTest, OutlivesItsChannel) {
  test::ChannelOwner owner;
  auto channel = std::make_unique<io::MsgIpc>(&owner, "gone", false, true);
  ScreenBlankerMonitor monitor(*channel, ":none", panels());
  monitor.setBlank(true, true);
  EXPECT_TRUE(allAre(kOff));
  channel.reset();
  monitor.sendTestReply();
  monitor.setBlank(false, true);
  EXPECT_TRUE(allAre(kOn));
}

// "blankingTest": a prepare answers 1 once the blanker's thread is ready; a test blank darkens
// every monitor, powers them on after 4.9 s and answers 0; a stop in between ends the test
// without an answer.
TEST_F(MonitorBlankingTest, BlankingTests) {
  ScreenBlankerMonitor monitor(pipe.agent, ":none", panels());
  sendTest(1);
  ASSERT_TRUE(pipe.run([&] { return !replies.got.empty(); }, 5000));
  EXPECT_EQ(replies.got[0], std::make_pair(std::string("blankingTestReply"), 1));
  EXPECT_TRUE(monitor.hasBlanker());
  EXPECT_EQ(panel.mode(0), kOn);

  sendTest(2);
  ASSERT_TRUE(allAre(kOff));
  sendTest(0);
  EXPECT_TRUE(allAre(kOn));
  pipe.run([] { return false; }, 5200);
  EXPECT_EQ(replies.got.size(), 1u);

  sendTest(2);
  ASSERT_TRUE(allAre(kOff));
  ASSERT_TRUE(pipe.run([&] { return replies.got.size() == 2; }, 8000));
  EXPECT_EQ(replies.got[1].second, 0);
  EXPECT_TRUE(allAre(kOn));
  EXPECT_EQ(monitor.testMode(), 0);

  // A test blank during privacy blanking leaves the monitors dark.
  monitor.setBlank(true, true);
  sendTest(2);
  ASSERT_TRUE(pipe.run([&] { return replies.got.size() == 3; }, 8000));
  pipe.run([] { return false; }, 200);
  EXPECT_EQ(panel.mode(0), kOff);
}

class DisplayBlankingTest : public MonitorBlankingTest {
 protected:
  void SetUp() override {
    x = std::make_unique<os::testing::Xvfb>();
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
  }

  testing::RecordingOwner owner;
  std::unique_ptr<os::testing::Xvfb> x;
  std::unique_ptr<SDisplay> display;
};

// On X11 windows would be captured too, so blanking switches the monitors off (DPMS; the
// panels here, as Xvfb has no DPMS).
TEST_F(DisplayBlankingTest, BlanksTheMonitors) {
  Replies types;
  pipe.server.addReader(am::kScreenBlankerType, &types);
  {
    ScreenBlanker blanker(pipe.agent, *display, panels());
    for (const char* useMonitorBlanking : {"0", "1"}) {
      ParamSetting setting("UseMonitorBlanking", useMonitorBlanking);
      am::writeNoFields(pipe.server, am::kRequestScreenBlankerType);
      size_t n = types.got.size();
      ASSERT_TRUE(pipe.run([&] { return types.got.size() > n; }));
      EXPECT_EQ(types.got.back(), std::make_pair(std::string("screenBlankerType"), 1));
    }

    blanker.setBlank(true, true, "Default");
    EXPECT_TRUE(allAre(kOff));
    EXPECT_TRUE(blanker.windows().desktops().empty());
    EXPECT_FALSE(display->blanking());
    blanker.setBlank(true, false, "Default");
    EXPECT_TRUE(allAre(kOn));
    blanker.setBlank(true, true, "Default");
    EXPECT_TRUE(allAre(kOff));
  }
  EXPECT_TRUE(allAre(kOn));
}

// Windows: "Default" and "Winlogon" always, plus the input desktop's own; a desktop that has a
// window keeps the set; the display hears when blanking starts and stops.
TEST_F(DisplayBlankingTest, WindowSetFollowsTheInputDesktop) {
  ScreenBlankerWindows windows(*display);
  using Names = std::vector<std::string>;
  auto names = [&] {
    Names n;
    for (const char* d : windows.desktops())
      n.push_back(d ? d : "(null)");
    return n;
  };
  windows.setEnabled(false, "Default");
  EXPECT_FALSE(display->blanking());
  windows.setEnabled(true, "winlogon");
  EXPECT_EQ(names(), (Names{"Default", "Winlogon"}));
  EXPECT_TRUE(display->blanking());
  windows.setEnabled(true, "Screen-saver");
  EXPECT_EQ(names(), (Names{"Default", "Winlogon", "Screen-saver"}));
  windows.setEnabled(true, "SCREEN-SAVER");
  EXPECT_EQ(names().size(), 3u);
  windows.setEnabled(true, nullptr);
  EXPECT_EQ(names(), (Names{"Default", "Winlogon", "(null)"}));
  windows.setEnabled(false, nullptr);
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(display->blanking());
}

}  // namespace
}  // namespace svr
