#include <svr/agent/CursorMonitor.h>

#include <svr/agent/tests/RecordingServer.h>

#include <os/Keyboard.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/ManualClock.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace svr {
namespace {

using plat::test::ParamSetting;

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    dpy = std::make_unique<os::XDisplay>(x.display());
  }
  void movePointer(int px, int py) {
    os::sendMouseInput(*dpy, rfb::Point(px, py), os::mouseAbsolute | os::mouseMove, 0);
    dpy->sync();
  }
  // A new cursor on the root window: a new identity, whatever its image. Kept until the
  // connection closes.
  void defineRootCursor(::Cursor c) {
    XDefineCursor(dpy->get(), dpy->root(), c);
    dpy->sync();
  }
  // A still 8 x 8 cursor of one row pattern (the font's cursors may be animated).
  ::Cursor patternCursor(unsigned char row) {
    const unsigned char bits[8] = {row, row, row, row, row, row, row, row};
    Pixmap p =
        XCreateBitmapFromData(dpy->get(), dpy->root(), reinterpret_cast<const char*>(bits), 8, 8);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xffff;
    ::Cursor c = XCreatePixmapCursor(dpy->get(), p, p, &black, &white, 0, 0);
    XFreePixmap(dpy->get(), p);
    return c;
  }

  os::testing::Xvfb x{"-screen", "0", "640x480x24"};
  std::unique_ptr<os::XDisplay> dpy;
  testing::RecordingServer server;
  rfb::PixelFormat pf = rfb::PixelFormat::rgb888Native();
};

TEST_F(CursorTest, ShapePositionAndLocalInput) {
  CursorMonitor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
  movePointer(100, 50);
  m.refresh();
  ASSERT_EQ(server.cursors.size(), 1u);
  ASSERT_TRUE(server.cursors[0]);
  EXPECT_FALSE(server.cursors[0]->image.getRect().isEmpty());
  EXPECT_EQ(server.positions, (std::vector<rfb::Point>{{100, 50}}));
  EXPECT_EQ(server.localInputs, 0);

  // Nothing changed: nothing sent.
  m.poll();
  m.poll();
  EXPECT_EQ(server.cursors.size(), 1u);
  EXPECT_EQ(server.positions.size(), 1u);

  // Moved by the local user: position and local input. Moved by a viewer (the core syncs after
  // injecting): the position only.
  movePointer(200, 60);
  m.poll();
  EXPECT_EQ(server.localInputs, 1);
  movePointer(210, 70);
  m.syncPosition();
  m.poll();
  EXPECT_EQ(server.localInputs, 1);
  EXPECT_EQ(server.positions.back(), rfb::Point(210, 70));

  // A new cursor on the root window is a new image.
  ::Cursor watch = XCreateFontCursor(dpy->get(), XC_watch);
  XDefineCursor(dpy->get(), dpy->root(), watch);
  XFreeCursor(dpy->get(), watch);
  dpy->sync();
  m.poll();
  EXPECT_EQ(server.cursors.size(), 2u);
}

// An animated cursor is a new cursor at every frame, also where frames look alike: an image
// like the one sent last is not sent again, except by a refresh.
TEST_F(CursorTest, AnImageLikeTheLastIsNotSentAgain) {
  CursorMonitor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
  defineRootCursor(patternCursor(0x0f));
  m.refresh();
  ASSERT_EQ(server.cursors.size(), 1u);
  ASSERT_TRUE(server.cursors[0]);
  defineRootCursor(patternCursor(0x0f));
  m.poll();
  EXPECT_EQ(server.cursors.size(), 1u);
  defineRootCursor(patternCursor(0x3c));
  m.poll();
  ASSERT_EQ(server.cursors.size(), 2u);
  ASSERT_TRUE(server.cursors[1]);
  EXPECT_FALSE(server.cursors[1]->equals(*server.cursors[0]));
  m.refresh();
  ASSERT_EQ(server.cursors.size(), 3u);
  EXPECT_TRUE(server.cursors[2]->equals(*server.cursors[1]));
}

TEST_F(CursorTest, PositionIsClampedToTheArea) {
  CursorMonitor m(&server, *dpy, rfb::Rect(100, 100, 300, 200), pf);
  movePointer(5, 400);
  m.poll();
  EXPECT_EQ(server.positions.back(), rfb::Point(100, 199));
}

// A cursor that shows nothing, as an application hides it.
class HiddenCursor : public CursorMonitor {
 public:
  using CursorMonitor::CursorMonitor;
  os::CursorInfo readCursor() override { return os::CursorInfo{false, 7, rfb::Point()}; }
};

TEST_F(CursorTest, HiddenCursorIsNoneOrTheArrow) {
  {
    HiddenCursor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
    m.refresh();
    m.poll();
    ASSERT_EQ(server.cursors.size(), 1u);
    EXPECT_FALSE(server.cursors[0]);
  }
  ParamSetting always("AlwaysShowCursor", "1");
  HiddenCursor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
  m.refresh();
  ASSERT_EQ(server.cursors.size(), 2u);
  ASSERT_TRUE(server.cursors[1]);
  EXPECT_EQ(server.cursors[1]->image.getRect().width(), 12);
}

TEST_F(CursorTest, PollingFollowsPollCursorTime) {
  plat::ManualClock clock;
  plat::TimerManager timers;
  {
    ParamSetting never("PollCursorTime", "0");
    PollCursor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
    movePointer(30, 40);
    clock.advanceMs(1000);
    timers.processTimers();
    EXPECT_TRUE(server.positions.empty());
  }
  PollCursor m(&server, *dpy, rfb::Rect(0, 0, 640, 480), pf);
  clock.advanceMs(100);
  timers.processTimers();
  EXPECT_EQ(server.positions, (std::vector<rfb::Point>{{30, 40}}));
}

}  // namespace
}  // namespace svr
