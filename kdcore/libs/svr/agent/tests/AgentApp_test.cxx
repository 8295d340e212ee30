// The agent application on a private X server, with the test playing the server process on the
// other end of its launch pipe: what the agent reports, the capture-failure text, monitor
// selection, clipboard text both ways, and the end when the server goes away.

#include <plat/tests/Skip.h>
#include <svr/AgentMsgs.h>
#include <svr/agent/linux/AgentAppWin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/AppLoop.h>
#include <os/PipePair.h>
#include <os/tests/Xvfb.h>
#include <plat/Configuration.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace svr::test {
namespace {

namespace am = agentmsg;

// The server process's end: records what the agent sends.
struct ServerEnd : io::MsgIpc::Callback, io::MsgIpc::Reader {
  ServerEnd() {
    for (const char* n : {am::kInit, am::kInitRectAndPf, am::kInputDesktop, am::kMonitorsUpdated,
                          am::kServerCutText, am::kSetPixelBuffer, am::kDesktopFailure})
      ipc.addReader(n, this);
  }
  ~ServerEnd() override { ipc.removeReader(this); }
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    const std::string n(name);
    if (n == am::kInputDesktop) {
      desktops.push_back(am::readShortStringMsg(body).c_str());
    } else if (n == am::kMonitorsUpdated) {
      if (!monitorsReader.read(body)) return false;
      monitors.push_back(monitorsReader.msg);
    } else if (n == am::kDesktopFailure) {
      failures.push_back(am::readDesktopFailure(body).typeName.c_str());
    } else if (n == am::kServerCutText) {
      if (!blob.read(body)) return false;
      cutTexts.emplace_back(reinterpret_cast<const char*>(blob.data().data), blob.data().length);
      blob.reset();
    } else {
      return true;  // the rest is not looked at
    }
    return true;
  }
  void send(const char* name, const char* text) { am::writeShortStringMsg(ipc, name, text); }

  io::MsgIpc ipc{this, "Agent", false, false};
  bool closed = false;
  std::vector<std::string> desktops;
  std::vector<am::MonitorsUpdated> monitors;
  std::vector<std::string> cutTexts;
  std::vector<std::string> failures;
  am::MonitorsUpdatedReader monitorsReader;
  am::BlobReader blob;
};

class AgentAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    ASSERT_EQ(x->run("exec >/dev/null; xrandr --setmonitor Left 160/42x120/31+0+0 screen && "
                     "xrandr --setmonitor Right 160/42x120/31+160+0 none"),
              0);
    os::PipePair pair = os::pipePair();
    am::writeLaunchPreamble(*pair.second, 4242);
    server.ipc.accept(pair.second);
    io::IoPtr agentEnd(pair.first, false, false);
    pair.first = pair.second = nullptr;
    app = std::make_unique<AgentAppWin>(std::move(agentEnd), false, x->display());
  }
  void TearDown() override {
    app.reset();
    params::enableClipboard.unset(plat::kPriorityPreference, false);
  }
  bool run(const std::function<bool()>& done, int ms = plat::test::kWaitCapMs) {
    return io::test::runUntil(*io::FdManager::current(), done, ms);
  }
  void start() {
    const size_t announced = server.monitors.size();
    am::writeNoFields(server.ipc, am::kStart);
    // Every start announces the monitors.
    ASSERT_TRUE(run([&] { return server.monitors.size() > announced; }));
  }
  std::string xclipOut() {
    return x->output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
  }
  bool haveXclip() { return x->run("command -v xclip >/dev/null") == 0; }

  std::unique_ptr<os::testing::Xvfb> x = std::make_unique<os::testing::Xvfb>(
      std::initializer_list<std::string>{"-screen", "0", "320x120x24"});
  os::AppLoop loop;
  ServerEnd server;
  std::unique_ptr<AgentAppWin> app;
};

TEST_F(AgentAppTest, ReportsItsDesktopAndMonitorsAndFollowsTheServersChoice) {
  ASSERT_TRUE(run([&] { return !server.desktops.empty(); }));
  EXPECT_EQ(server.desktops[0], "Default");
  start();
  const am::MonitorsUpdated& first = server.monitors.back();
  ASSERT_EQ(first.monitors.size(), 2u);
  EXPECT_STREQ(first.monitors[1].deviceName.c_str(), "Right");
  EXPECT_EQ(first.monitors[1].rect, rfb::Rect(160, 0, 320, 120));
  EXPECT_STREQ(first.currentMonitor.c_str() ? first.currentMonitor.c_str() : "", "");

  // The server's choice restarts capture on that monitor; an empty one returns to all of them.
  const size_t seen = server.monitors.size();
  server.send(am::kSetMonitor, "Right");
  ASSERT_TRUE(run([&] { return server.monitors.size() > seen; }));
  EXPECT_STREQ(server.monitors.back().currentMonitor.c_str(), "Right");
  EXPECT_EQ(app->display().getRect(), rfb::Rect(160, 0, 320, 120));
  server.send(am::kSetMonitor, "");
  ASSERT_TRUE(run([&] { return app->display().getRect() == rfb::Rect(0, 0, 320, 120); }));
}

TEST_F(AgentAppTest, CaptureFailureTextIsKeptOnlyWhenItChanges) {
  EXPECT_EQ(app->display().captureFailMsg(), nullptr);
  am::writeCaptureFailMsg(server.ipc, "Elevating");
  ASSERT_TRUE(run([&] { return app->display().captureFailMsg() != nullptr; }));
  const char* kept = app->display().captureFailMsg();
  EXPECT_STREQ(kept, "Elevating");
  // The same text again leaves the kept copy alone (start answers once it was read); a new one
  // replaces it.
  am::writeCaptureFailMsg(server.ipc, "Elevating");
  start();
  EXPECT_EQ(app->display().captureFailMsg(), kept);
  am::writeCaptureFailMsg(server.ipc, "Failed");
  ASSERT_TRUE(run([&] { return strcmp(app->display().captureFailMsg(), "Failed") == 0; }));
}

// Clipboard text flows both ways only with EnableClipboard on, and only while the desktop is
// started.
TEST_F(AgentAppTest, ClipboardFlowsOnlyWhenEnabled) {
  if (!haveXclip()) GTEST_SKIP() << plat::test::needsTool("xclip");
  start();
  ASSERT_EQ(x->run("printf local | xclip -i -selection clipboard &"), 0);
  ASSERT_TRUE(run([&] { return xclipOut() == "local"; }));
  am::writeBlobMsg(server.ipc, am::kClientCutText, "from viewer", 11);
  run([] { return false; }, 300);
  EXPECT_EQ(xclipOut(), "local");
  EXPECT_TRUE(server.cutTexts.empty());

  params::enableClipboard.setTyped(true, plat::kPriorityPreference);
  am::writeNoFields(server.ipc, am::kStop);
  start();
  ASSERT_TRUE(app->clipboard().enabled());
  am::writeBlobMsg(server.ipc, am::kClientCutText, "from viewer", 11);
  ASSERT_TRUE(run([&] { return xclipOut() == "from viewer"; }));
  // Until the monitor's thread listens, a change may go unseen: the local side copies again.
  for (int i = 0; server.cutTexts.empty(); ++i) {
    ASSERT_LT(i, 5);
    ASSERT_EQ(x->run("printf 'local text' | xclip -i -selection clipboard &"), 0);
    run([&] { return !server.cutTexts.empty(); }, 3000);
  }
  EXPECT_EQ(server.cutTexts.back(), "local text");
  am::writeNoFields(server.ipc, am::kStop);
  ASSERT_TRUE(run([&] { return !app->clipboard().enabled(); }));
}

TEST_F(AgentAppTest, EndsWhenTheServerGoesAway) {
  ASSERT_TRUE(run([&] { return !server.desktops.empty(); }));
  server.ipc.close(false);
  EXPECT_EQ(loop.run(), 0);
}

// Privacy mode follows the desktop: local input is blocked while the desktop is started and a
// peer asked for it; a new input desktop takes the blocker away at once and brings a new one on
// the next turn of the loop.
TEST_F(AgentAppTest, PrivacyModeBlocksInputWhileStartedAndRenewsItForANewDesktop) {
  am::writePrivacyMode(server.ipc, {false, true});
  start();
  EXPECT_TRUE(app->privacyMode().blockingInput());
  app->privacyMode().setInputDesktop("Other");
  EXPECT_FALSE(app->privacyMode().blockingInput());
  ASSERT_TRUE(run([&] { return app->privacyMode().blockingInput(); }));
  am::writeNoFields(server.ipc, am::kStop);
  ASSERT_TRUE(run([&] { return !app->privacyMode().blockingInput(); }));
}

// The X server going away ends the session: the server hears why, and the agent ends.
TEST_F(AgentAppTest, EndsWhenTheXServerGoesAway) {
  start();
  x.reset();
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(run([&] { return !server.failures.empty(); }));
  EXPECT_EQ(server.failures, std::vector<std::string>{"UserSwitch"});
}

}  // namespace
}  // namespace svr::test
