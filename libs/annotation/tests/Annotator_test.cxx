// The annotator process on a private X display with a compositing manager, driven over its
// launch pipe the way the server drives it: it reports every second, draws a line where asked,
// lets clicks through to the window below, makes one window per RandR monitor and leaves
// nothing behind when the server goes.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <annotation/AnnotationMsgs.h>
#include <annotation/Shapes.h>

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>
#include <rdr/InStream.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace annotation {
namespace {

using io::test::runUntil;

class AnnotatorProcess : public ::testing::Test, io::MsgIpc::Reader, io::MsgIpc::Callback {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    if (x.run("command -v xcompmgr >/dev/null") != 0)
      GTEST_SKIP() << plat::test::needsTool("xcompmgr");
    setenv("DISPLAY", x.display(), 1);
    dpy = XOpenDisplay(x.display());
    ASSERT_NE(dpy, nullptr);
    // A window the annotator destroys while it is looked at is not the test's fault.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    compositor = std::make_unique<plat::test::Child>(std::vector<std::string>{"xcompmgr"});
    const Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    ASSERT_TRUE(plat::test::eventually([&] { return XGetSelectionOwner(dpy, cm) != 0; }));

    os::LaunchProcess::Config config;
    config.args = {plat::String(NB_NIMBREL), plat::String("-annotator")};
    config.connectTimeoutMs = plat::test::kWaitCapMs;
    launcher = std::make_unique<os::LaunchWithPipe>(config);
    channel.addReader(kMsgName, this);
    channel.accept(launcher->launch().release());
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }

  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    if (body.readU8() == local::kAvailability) reports.push_back(body.readU8());
    return true;
  }
  void msgIpcClosed(io::MsgIpc&) override {}

  std::vector<::Window> annotationWindows() {
    std::vector<::Window> found;
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(dpy, children[i], &name) && name) {
        if (std::string(name) == "KandrelAnnotation") found.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  bool waitForWindows(size_t count) {
    return runUntil(loop, [&] { return annotationWindows().size() == count; });
  }
  uint32_t pixel(int px, int py) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }

  os::testing::Xvfb x{{"-screen", "0", "1280x800x24"}};
  Display* dpy = nullptr;
  std::unique_ptr<plat::test::Child> compositor;
  io::FdManager loop;
  std::unique_ptr<os::LaunchWithPipe> launcher;
  io::MsgIpc channel{this, "Annotator", false, true};
  std::vector<int> reports;
};

TEST_F(AnnotatorProcess, DrawsOverTheDesktopAndLetsClicksThrough) {
  // It reports every second that it can draw.
  ASSERT_TRUE(runUntil(loop, [&] { return reports.size() >= 2; }));
  EXPECT_EQ(reports[0], 1);
  EXPECT_EQ(reports[1], 1);
  ASSERT_TRUE(waitForWindows(1));

  // A window of ours where the line will be, which must still get the click.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x00FF00;
  ::Window below =
      XCreateWindow(dpy, DefaultRootWindow(dpy), 600, 380, 80, 40, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XSelectInput(dpy, below, ButtonPressMask);
  XMapWindow(dpy, below);
  XSync(dpy, False);

  sendAdd(channel, 7, 0xFFFF0000, -1, 0, LineData({200, 400}, {1000, 400}, 10));
  sendAdd(channel, 7, 0x80FF0000, -1, 0, LineData({200, 600}, {1000, 600}, 10));
  // Opaque red on the line, the desktop beside it, half red over the desktop on the other line.
  ASSERT_TRUE(runUntil(loop, [&] { return pixel(300, 400) == 0xFF0000; }))
      << std::hex << pixel(300, 400);
  // The desktop as the compositor paints it, where nothing is drawn.
  const uint32_t desktop = pixel(300, 750);
  EXPECT_EQ(pixel(300, 420), desktop);
  EXPECT_EQ(pixel(640, 400), 0xFF0000u) << "over our window too";
  const uint32_t half = pixel(300, 600);
  for (int shift : {16, 8, 0}) {
    const int under = int(desktop >> shift & 0xFF);
    const int expected = ((shift == 16 ? 255 : 0) * 128 + under * 127) / 255;
    EXPECT_NEAR(int(half >> shift & 0xFF), expected, 3) << std::hex << half << " " << desktop;
  }

  ASSERT_EQ(x.run("xdotool mousemove 640 400 click 1"), 0);
  XEvent event;
  ASSERT_TRUE(plat::test::eventually(
      [&] { return XCheckTypedWindowEvent(dpy, below, ButtonPress, &event) == True; }));

  // Removed at once: the desktop shows through again.
  sendRemoveOwner(channel, 7, false);
  ASSERT_TRUE(runUntil(loop, [&] { return pixel(300, 400) == desktop; }));
  EXPECT_EQ(pixel(640, 400), 0x00FF00u);
}

TEST_F(AnnotatorProcess, OneWindowPerMonitorAndNothingLeftAtTheEnd) {
  ASSERT_TRUE(waitForWindows(1));
  // The left half takes the output's own monitor over, the right half is a second one.
  ASSERT_EQ(x.run("xrandr --setmonitor left 640/169x800/254+0+0 screen >/dev/null && "
                  "xrandr --setmonitor right 640/169x800/254+640+0 none"),
            0);
  // Setting monitors announces nothing: the server's desktop change makes the annotator look.
  sendDesktopChanged(channel);
  ASSERT_TRUE(waitForWindows(2));
  sendAdd(channel, 1, 0xFFFF0000, -1, 0, LineData({600, 100}, {700, 100}, 8));
  ASSERT_TRUE(
      runUntil(loop, [&] { return pixel(610, 100) == 0xFF0000 && pixel(690, 100) == 0xFF0000; }));

  // The server goes: the annotator ends and takes its windows with it.
  channel.close(false);
  ASSERT_TRUE(waitForWindows(0));
  // The compositor repaints the desktop there, as where nothing was drawn.
  EXPECT_TRUE(runUntil(loop, [&] { return pixel(650, 100) == pixel(650, 500); }))
      << std::hex << pixel(650, 100) << " " << pixel(650, 500);
}

}  // namespace
}  // namespace annotation
