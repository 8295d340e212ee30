#include <os/TrackWindows.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace os {
namespace {

using io::test::runFor;
using io::test::runUntil;

class TrackWindowsTest : public ::testing::Test, public TrackWindows::Callback {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    client = std::make_unique<XDisplay>(x.display());
  }
  void windowsChanged(TrackWindows* tracker, const rfb::Region& region) override {
    EXPECT_EQ(tracker, tw.get());
    reports.push_back(region);
  }

  // A window with WM_CLASS (instance, cls), mapped, inside parent (0: the root).
  Window open(const char* cls, int wx, int wy, int w, int h, Window parent = 0,
              const char* instance = "osk") {
    Display* d = client->get();
    Window win = XCreateSimpleWindow(d, parent ? parent : client->root(), wx, wy, w, h, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
    XSetClassHint(d, win, &hint);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
  }
  void sync() { XSync(client->get(), False); }
  // Waits for report number n (from 1), then a while longer for any that should not come.
  bool reported(size_t n) {
    const bool got = runUntil(manager, [&] { return reports.size() >= n; });
    runFor(manager, 300);
    return got && reports.size() == n;
  }

  os::testing::Xvfb x{"-screen", "0", "640x480x24"};
  std::unique_ptr<XDisplay> client;
  io::FdManager manager;
  plat::test::ParamSetting interval{"_TrackWindowsRefreshInterval", "100"};
  std::unique_ptr<TrackWindows> tw;
  std::vector<rfb::Region> reports;
};

TEST_F(TrackWindowsTest, FollowsTheWindowsOfTheClass) {
  Window first = open("Kbd", 10, 300, 400, 150);
  // The class must match, not the instance name.
  open("Other", 0, 0, 100, 100, 0, "Kbd");
  tw = std::make_unique<TrackWindows>(this, "Kbd", x.display());
  const rfb::Region one(rfb::Rect(10, 300, 410, 450));
  EXPECT_EQ(tw->region(), one);
  // The windows found at the start are reported once after the delay.
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(reports[0], one);

  // A second window of the class: one report with both.
  Window second = open("Kbd", 500, 0, 100, 50);
  ASSERT_TRUE(reported(2));
  EXPECT_EQ(reports[1], one.united(rfb::Region(rfb::Rect(500, 0, 600, 50))));

  // Many moves within the delay: one report of where it ended.
  for (int i = 1; i <= 10; i++)
    XMoveWindow(client->get(), second, 500, 10 * i);
  sync();
  ASSERT_TRUE(reported(3));
  EXPECT_EQ(reports[2], one.united(rfb::Region(rfb::Rect(500, 100, 600, 150))));

  // Hidden (as minimised windows are): left out but still followed, so showing it counts.
  XUnmapWindow(client->get(), second);
  sync();
  ASSERT_TRUE(reported(4));
  EXPECT_EQ(reports[3], one);
  XMapWindow(client->get(), second);
  sync();
  ASSERT_TRUE(reported(5));
  EXPECT_EQ(reports[4], reports[2]);

  // Gone: the next report omits it.
  XDestroyWindow(client->get(), second);
  XDestroyWindow(client->get(), first);
  sync();
  ASSERT_TRUE(reported(6));
  EXPECT_TRUE(reports[5].isEmpty());

  // Other windows' changes bring no report.
  Window other = open("Other", 0, 0, 50, 50);
  XMoveWindow(client->get(), other, 20, 20);
  XDestroyWindow(client->get(), other);
  sync();
  EXPECT_TRUE(reported(6));
}

TEST_F(TrackWindowsTest, WaitsForTheFirstWindow) {
  tw = std::make_unique<TrackWindows>(this, "Kbd", x.display());
  EXPECT_TRUE(tw->region().isEmpty());
  EXPECT_TRUE(reported(0));
  open("Kbd", 1, 2, 30, 40);
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(reports[0], rfb::Region(rfb::Rect(1, 2, 31, 42)));
}

TEST_F(TrackWindowsTest, FollowsAWindowInsideAFrame) {
  // A window manager's frame with a border, the client's window inside it.
  Display* d = client->get();
  Window frame = XCreateSimpleWindow(d, client->root(), 100, 50, 220, 140, 3, 0, 0);
  XMapWindow(d, frame);
  open("Kbd", 5, 20, 200, 100, frame);
  tw = std::make_unique<TrackWindows>(this, "Kbd", x.display());
  // The client's inside only, after the frame's border.
  EXPECT_EQ(tw->region(), rfb::Region(rfb::Rect(108, 73, 308, 173)));
  ASSERT_TRUE(reported(1));
  XMoveWindow(d, frame, 0, 0);
  sync();
  ASSERT_TRUE(reported(2));
  EXPECT_EQ(reports[1], rfb::Region(rfb::Rect(8, 23, 208, 123)));
}

TEST_F(TrackWindowsTest, ClampsToTheSixteenBitRange) {
  // X positions are 16-bit, but a position plus a size may pass 32767.
  open("Kbd", 32000, 10, 2000, 50);
  // Clamped to nothing.
  open("Kbd", 32767, 100, 10, 10);
  tw = std::make_unique<TrackWindows>(this, "Kbd", x.display());
  EXPECT_EQ(tw->region(), rfb::Region(rfb::Rect(32000, 10, 32767, 60)));
}

}  // namespace
}  // namespace os
