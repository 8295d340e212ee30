// The clipboard monitor against a private X server, with xclip as the other client.

#include <ui/ClipboardMonitor.h>

#include <os/tests/Xvfb.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

struct Seen : ClipboardMonitor::Callback {
  void clipboardChanged(int length, const char* text) override { texts.emplace_back(text, length); }
  std::vector<std::string> texts;
};

class ClipboardMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << x.error();
    if (x.run("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
  }
  // What another client reads from the clipboard.
  std::string readWithXclip() { return x.output("timeout 5 xclip -o -selection clipboard"); }
  // Another client takes the clipboard with this text and serves it once.
  void setWithXclip(const std::string& text) {
    ASSERT_EQ(x.run("printf '%s' '" + text + "' | xclip -i -selection clipboard -loops 1 &"), 0);
  }

  os::testing::Xvfb x;
  io::FdManager manager;
  Seen seen;
};

// Text from a viewer reaches the clipboard whether or not watching is on; the monitor's own text
// never comes back as a change.
TEST_F(ClipboardMonitorTest, TextSetIsServedAndNotReportedBack) {
  ClipboardMonitor monitor(&seen, x.display());
  const std::string first = "Grüße, 世界";
  monitor.setText(first.data(), static_cast<int>(first.size()));
  EXPECT_EQ(readWithXclip(), first);

  monitor.enable(true);
  const std::string second = "second";
  monitor.setText(second.data(), static_cast<int>(second.size()));
  EXPECT_EQ(readWithXclip(), second);
  io::test::runFor(manager, 300);
  EXPECT_TRUE(seen.texts.empty());
}

TEST_F(ClipboardMonitorTest, OtherClientsTextIsReportedOnlyWhileEnabled) {
  ClipboardMonitor monitor(&seen, x.display());
  setWithXclip("unseen");
  io::test::runFor(manager, 300);
  EXPECT_TRUE(seen.texts.empty());

  monitor.enable(true);
  setWithXclip("héllo");
  ASSERT_TRUE(io::test::runUntil(
      manager, [&] { return !seen.texts.empty(); }, 5000));
  EXPECT_EQ(seen.texts.back(), "héllo");

  // After it went off, nothing more arrives.
  monitor.enable(false);
  setWithXclip("later");
  io::test::runFor(manager, 300);
  EXPECT_EQ(seen.texts.size(), 1u);
}

}  // namespace
}  // namespace ui
