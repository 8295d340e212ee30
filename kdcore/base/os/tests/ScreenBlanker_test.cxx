/*
 * These tests run a private Xvfb server. They check that the blanker turns every screen pixel
 * black while mouse clicks still reach the window beneath it. They also check that it covers a
 * window raised later and uncovers the screen once destroyed, and that an unknown desktop name
 * never shows it. litPixels grabs the monitor rectangle and counts the pixels that are not zero.
 */
#include <os/DibPixelBuffer.h>
#include <os/Keyboard.h>
#include <os/MonitorInfo.h>
#include <os/ScreenBlanker.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <poll.h>

namespace os {
namespace {

// How many pixels of the screen are not black.
int litPixels(const XDisplay& dpy) {
  DevicePixelBuffer pb(dpy, "", MonitorInfo(dpy).rcMonitor, false);
  pb.grabAll();
  int lit = 0;
  for (int y = 0; y < pb.height(); y++)
    for (int x = 0; x < pb.width(); x++)
      lit += pb.getPixel(rfb::Point(x, y)) != 0;
  return lit;
}

TEST(ScreenBlankerWindow, CoversTheScreenAndLetsClicksThrough) {
  testing::Xvfb x({"-screen", "0", "200x100x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  XDisplay dpy(x.display());
  Display* d = dpy.get();
  Window below = XCreateSimpleWindow(d, dpy.root(), 0, 0, 200, 100, 0, 0, 0xffffff);
  XSelectInput(d, below, ButtonPressMask);
  XMapWindow(d, below);
  XSync(d, False);
  // The white window fills the whole 200x100 screen, so all 20000 pixels are lit before the
  // blanker appears.
  EXPECT_EQ(litPixels(dpy), 200 * 100);
  EXPECT_FALSE(ScreenBlankerWindow::isExcludeFromCaptureSupported());

  {
    ScreenBlankerWindow blanker(nullptr, x.display());
    ASSERT_TRUE(blanker.waitShown(5000));
    EXPECT_EQ(litPixels(dpy), 0);

    XDisplay input(x.display());
    // The click goes over a second connection. The ButtonPress arrives at below, the window under
    // the blanker, so the blanker lets input through. poll waits only when no event is already
    // queued.
    sendMouseInput(input, rfb::Point(50, 50), mouseAbsolute | mouseLeftDown | mouseLeftUp, 0);
    XEvent e;
    pollfd p{dpy.fd(), POLLIN, 0};
    ASSERT_TRUE(XPending(d) || poll(&p, 1, 20000) == 1);
    XNextEvent(d, &e);
    EXPECT_EQ(e.type, ButtonPress);

    // A window raised over it is covered again within a few raising intervals.
    XRaiseWindow(d, below);
    XSync(d, False);
    // eventually retries the count, since the blanker raises itself again on an interval rather
    // than at once.
    EXPECT_TRUE(plat::test::eventually([&] { return litPixels(dpy) == 0; }));
  }
  EXPECT_EQ(litPixels(dpy), 200 * 100);
}

TEST(ScreenBlankerWindow, UnknownDesktopLeavesTheScreenUncovered) {
  testing::Xvfb x({"-screen", "0", "64x64x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  ScreenBlankerWindow blanker("Winlogon", x.display());
  EXPECT_FALSE(blanker.waitShown(5000));
}

}  // namespace
}  // namespace os
