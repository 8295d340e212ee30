// The agent's display end to end: the test server program serves an Xvfb through the real
// server, display and polling core, and a libvncclient viewer sees and controls it.

#include <svr/tests/VncViewer.h>

#include <io/tests/Loopback.h>
#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>

namespace svr::testing {
namespace {

// The test server program on a display, stopped with SIGTERM, after which it must end well.
class TestServer {
 public:
  TestServer(const char* display, std::vector<std::string> extra = {})
      : port(io::test::freePort()), child_(command(display, port, extra), stopOptions()) {
    // Ready once it accepts connections.
    if (child_.started()) io::test::waitListening(port, 30000);
  }
  ~TestServer() {
    if (child_.started()) {
      EXPECT_EQ(child_.stop(), 0);
    }
  }
  int port;

 private:
  static std::vector<std::string> command(const char* display, int port,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> args = {RFB_TEST_SERVER, "--display", display, "--port",
                                     std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static plat::test::Child::Options stopOptions() {
    plat::test::Child::Options options;
    options.stopSignal = SIGTERM;
    return options;
  }

  plat::test::Child child_;
};

// Whether a framebuffer shows the X screen's pixels now, but for the box of the cursor, which
// the server draws into the framebuffer for viewers that do not take cursor shapes.
bool sameAsScreen(const os::XDisplay& dpy, int w, int h, const uint32_t* fb) {
  Display* d = dpy.get();
  if (w != DisplayWidth(d, dpy.screen()) || h != DisplayHeight(d, dpy.screen())) return false;
  Window root, child;
  int px, py, wx, wy;
  unsigned mask;
  XQueryPointer(d, dpy.root(), &root, &child, &px, &py, &wx, &wy, &mask);
  XImage* img = XGetImage(d, dpy.root(), 0, 0, w, h, AllPlanes, ZPixmap);
  bool same = true;
  for (int y = 0; y < h && same; y++)
    for (int x = 0; x < w && same; x++)
      same = (abs(x - px) < 32 && abs(y - py) < 32) ||
             ((XGetPixel(img, x, y) ^ fb[y * w + x]) & 0xffffff) == 0;
  XDestroyImage(img);
  return same;
}

Window colourWindow(const os::XDisplay& dpy, int x, int y, int w, int h, unsigned long pixel) {
  Window win = XCreateSimpleWindow(dpy.get(), dpy.root(), x, y, w, h, 0, 0, pixel);
  XMapWindow(dpy.get(), win);
  XSync(dpy.get(), False);
  return win;
}

TEST(AgentDisplay, ViewerSeesTwoScreensMovesAndCursor) {
  // Two monitors on one screen (Xvfb's Xinerama puts every head at 0,0).
  os::testing::Xvfb x({"-screen", "0", "640x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  ASSERT_EQ(x.run("exec >/dev/null; xrandr --setmonitor Left 320/85x240/63+0+0 screen && "
                  "xrandr --setmonitor Right 320/85x240/63+320+0 none"),
            0);
  os::XDisplay dpy(x.display());
  TestServer server(x.display());
  VncViewer viewer(server.port, "hextile zrle raw copyrect");
  auto matches = [&](int w, int h, const uint32_t* fb) { return sameAsScreen(dpy, w, h, fb); };
  ASSERT_TRUE(viewer.waitFor(matches));

  // Drawn on both monitors.
  colourWindow(dpy, 20, 20, 100, 80, 0xff0000);
  Window moving = colourWindow(dpy, 300, 100, 120, 60, 0x00ff00);
  ASSERT_TRUE(viewer.waitFor(matches));

  // The foreground window dragged arrives as a copy; each step is seen before the next.
  XSetInputFocus(dpy.get(), moving, RevertToParent, CurrentTime);
  XSync(dpy.get(), False);
  for (int i = 1; i <= 5; i++) {
    XMoveWindow(dpy.get(), moving, 300 - 20 * i, 100 + 5 * i);
    XSync(dpy.get(), False);
    ASSERT_TRUE(viewer.waitFor(matches));
  }
  EXPECT_GT(viewer.copyRects, 0);

  // A new root cursor arrives as a cursor update.
  int shapes = viewer.cursorShapes;
  ::Cursor watch = XCreateFontCursor(dpy.get(), XC_watch);
  XDefineCursor(dpy.get(), dpy.root(), watch);
  XFreeCursor(dpy.get(), watch);
  XSync(dpy.get(), False);
  EXPECT_TRUE(viewer.waitUntil([&] { return viewer.cursorShapes > shapes; }));
}

// Viewers one after another, each starting the desktop afresh: the first full frame each
// receives is the screen, never the blank memory that capture starts with.
TEST(AgentDisplay, EachViewersFirstFrameIsTheScreen) {
  os::testing::Xvfb x({"-screen", "0", "320x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  ASSERT_EQ(x.run("xsetroot -solid '#336699'"), 0);
  os::XDisplay dpy(x.display());
  colourWindow(dpy, 30, 40, 120, 90, 0xffcc00);
  TestServer server(x.display());
  auto matches = [&](int w, int h, const uint32_t* fb) { return sameAsScreen(dpy, w, h, fb); };
  {
    // Until the agent is there, viewers see the message screen.
    VncViewer first(server.port, "raw");
    ASSERT_TRUE(first.waitFor(matches));
  }
  for (const char* encodings : {"zrle", "trle", "hextile", "raw", "zrle", "trle"}) {
    VncViewer viewer(server.port, encodings);
    EXPECT_TRUE(viewer.firstFrame(matches)) << encodings;
  }
}

TEST(AgentDisplay, ViewerTypesOnTheLayoutAndKeysAreReleasedOnDisconnect) {
  os::testing::Xvfb x({"-screen", "0", "320x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  os::XDisplay dpy(x.display());
  os::testing::XInputClient client(x.display());
  TestServer server(x.display());
  using Typed = std::vector<uint32_t>;
  for (const char* layout : {"us", "de"}) {
    ASSERT_EQ(x.run(std::string("setxkbmap ") + layout), 0);
    VncViewer viewer(server.port, "raw");
    // The agent serves the screen: it is there to take keys.
    ASSERT_TRUE(viewer.waitFor(
        [&](int w, int h, const uint32_t* fb) { return sameAsScreen(dpy, w, h, fb); }));
    for (uint32_t k : {uint32_t{XK_a}, uint32_t{XK_at}}) {
      viewer.key(k, true);
      viewer.key(k, false);
    }
    Typed typed;
    plat::test::eventually([&] {
      for (uint32_t k : client.seen(dpy).typed)
        if (k == XK_a || k == XK_at) typed.push_back(k);
      return typed.size() >= 2;
    });
    EXPECT_EQ(typed, (Typed{XK_a, XK_at})) << layout;
  }

  // Keys a viewer still holds when it leaves are released.
  std::vector<std::pair<uint32_t, bool>> keys;
  auto seenKeys = [&](size_t n) {
    return plat::test::eventually([&] {
      auto s = client.seen(dpy).keys;
      keys.insert(keys.end(), s.begin(), s.end());
      return keys.size() >= n;
    });
  };
  {
    VncViewer viewer(server.port, "raw");
    ASSERT_TRUE(viewer.waitUntil([&] { return viewer.connected.load(); }));
    viewer.key(XK_Shift_L, true);
    viewer.key(XK_B, true);
    ASSERT_TRUE(seenKeys(2));
  }
  seenKeys(4);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_FALSE(keys[2].second);
  EXPECT_FALSE(keys[3].second);
}

// A window of the on-screen keyboard's class (an xterm here) shows black to the viewer while
// HideOSKWindow is on; the rest of the screen shows as it is.
TEST(AgentDisplay, OnScreenKeyboardIsBlankedForTheViewer) {
  os::testing::Xvfb x({"-screen", "0", "320x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  if (x.run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << plat::test::needsTool("xterm");
  ASSERT_EQ(x.run("xsetroot -solid white && "
                  "(xterm -class OSKMainClass -geometry 10x4+40+50 -bg red -fg red &) && "
                  "xdotool search --sync --class OSKMainClass >/dev/null"),
            0);
  os::XDisplay dpy(x.display());
  // The keyboard's area on the screen.
  std::istringstream geometry(
      x.output("xdotool search --class OSKMainClass getwindowgeometry --shell | tail -n 5"));
  int ox = -1, oy = -1, ow = 0, oh = 0;
  for (std::string line; std::getline(geometry, line);) {
    sscanf(line.c_str(), "X=%d", &ox);
    sscanf(line.c_str(), "Y=%d", &oy);
    sscanf(line.c_str(), "WIDTH=%d", &ow);
    sscanf(line.c_str(), "HEIGHT=%d", &oh);
  }
  ASSERT_TRUE(ox >= 0 && oy >= 0 && ow > 4 && oh > 4);

  TestServer server(x.display(), {"HideOSKWindow=1"});
  VncViewer viewer(server.port, "raw");
  EXPECT_TRUE(viewer.waitFor([&](int w, int h, const uint32_t* fb) {
    if (w != 320 || h != 240 || (fb[5 * w + 5] & 0xffffff) != 0xffffff) return false;
    for (int y = oy + 1; y < oy + oh - 1; y++)
      for (int x = ox + 1; x < ox + ow - 1; x++)
        if (fb[y * w + x] & 0xffffff) return false;
    return true;
  })) << "keyboard at "
      << ox << "," << oy << " " << ow << "x" << oh;
}

}  // namespace
}  // namespace svr::testing
