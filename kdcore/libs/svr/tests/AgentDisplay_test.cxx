// The agent's display end to end: the test server program serves an Xvfb through the real
// server, display and polling core, and libvncclient viewers (and viewers on plain sockets, for
// what they send and when) see and control it.

#include <svr/tests/SocketViewer.h>
#include <svr/tests/VncViewer.h>

#include <io/tests/Loopback.h>
#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>
#include <rfbenc/tests/ScreenContent.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <os/tests/RootPicture.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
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

// Until the agent is there, viewers see the message screen (of another size): a test whose
// viewers must see the screen from their start connects them after this.
void waitForTheAgent(const os::XDisplay& dpy, int port) {
  VncViewer viewer(port, "raw");
  ASSERT_TRUE(viewer.waitFor(
      [&](int w, int h, const uint32_t* fb) { return sameAsScreen(dpy, w, h, fb); }));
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

// A viewer that pipelines full-screen requests and keeps changing its pixel format and encodings
// takes its turns beside the others: another viewer's small requests are answered at once all
// the while, and the greedy one is still served. The screen is a photo, as costly to encode as
// screens come. The bound is the 1 s the service promises a viewer; a turn of the greedy viewer
// costs at most one encoding of this 640x400 screen (tens of milliseconds under the
// sanitizers) and a few dozen short messages, so 1 s leaves a wide margin for a loaded machine,
// while a server that read the greedy viewer until its input ran dry kept the other waiting
// for the whole pipelining (3 s).
TEST(AgentDisplay, GreedyViewerLeavesTheOthersServed) {
  os::testing::Xvfb x({"-screen", "0", "640x400x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  os::XDisplay dpy(x.display());
  rfb::ManagedPixelBuffer photo(rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, 640, 400));
  rfb::testing::fillPhoto(photo, 2);
  os::testing::showOnRoot(dpy.get(), photo);
  TestServer server(x.display());
  ASSERT_NO_FATAL_FAILURE(waitForTheAgent(dpy, server.port));
  SocketViewer small(server.port);
  ASSERT_TRUE(small.ok());
  small.requestUpdate(0, 0, small.width(), small.height(), false);
  ASSERT_TRUE(small.readUpdate(plat::test::kWaitCapMs));

  GreedyViewer greedy(server.port, true);
  ASSERT_TRUE(greedy.ok());
  ASSERT_TRUE(plat::test::eventually([&] { return greedy.bytesRead() > 0; }));
  const int64_t greedyBefore = greedy.bytesRead();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const std::vector<double> waits = timeSmallUpdates(
      small, [&] { return std::chrono::steady_clock::now() < end; }, 10000);
  ASSERT_FALSE(waits.empty());
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 1000.0)
      << waits.size() << " updates, the greedy viewer sent " << greedy.requestsSent()
      << " requests";
  EXPECT_GT(waits.size(), 10u);
  EXPECT_GT(greedy.bytesRead(), greedyBefore);
}

// 200,000 pointer events with a key typed after every 2,000 of them, sent at once by a viewer:
// the movements coalesce on their way to the agent, so every key arrives, in order, within a
// few seconds rather than after the agent has replayed every movement (close to a minute under
// the sanitizers). The next viewer, which starts the desktop afresh once the flooder has left,
// sees the screen within 5 s, several times what a loaded machine takes under the sanitizers
// (about 1 s).
TEST(AgentDisplay, PointerFloodDelaysNoViewerAndLosesNoKey) {
  os::testing::Xvfb x({"-screen", "0", "320x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  os::XDisplay dpy(x.display());
  os::testing::XInputClient client(x.display());
  TestServer server(x.display());
  std::string flood, letters;
  std::mt19937 rng(3);
  for (int i = 1; i <= 200000; ++i) {
    flood += clientmsg::pointer(0, static_cast<int>(rng() % 320), static_cast<int>(rng() % 240));
    if (i % 2000 == 0) {
      const char letter = static_cast<char>('a' + (i / 2000) % 26);
      letters += letter;
      flood += clientmsg::key(uint32_t(letter), true) + clientmsg::key(uint32_t(letter), false);
    }
  }
  // The agent is there to take input.
  ASSERT_NO_FATAL_FAILURE(waitForTheAgent(dpy, server.port));
  {
    SocketViewer flooder(server.port);
    ASSERT_TRUE(flooder.ok());
    ASSERT_TRUE(flooder.send(flood));
    std::string typed;
    plat::test::eventually([&] {
      for (uint32_t k : client.seen(dpy).typed)
        typed += static_cast<char>(k);
      return typed.size() >= letters.size();
    });
    EXPECT_EQ(typed, letters);
    // Once it has gone, nobody needs the desktop: the next viewer starts it afresh.
    ASSERT_TRUE(flooder.leave(plat::test::kWaitCapMs));
  }

  const auto t0 = std::chrono::steady_clock::now();
  VncViewer viewer(server.port, "raw");
  ASSERT_TRUE(viewer.waitFor(
      [&](int w, int h, const uint32_t* fb) { return sameAsScreen(dpy, w, h, fb); }));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 5000.0);
}

// A window of the on-screen keyboard's class (Onboard's by default; an xterm here) shows black to
// the viewer while HideOSKWindow is on; the rest of the screen shows as it is.
TEST(AgentDisplay, OnScreenKeyboardIsBlankedForTheViewer) {
  os::testing::Xvfb x({"-screen", "0", "320x240x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  if (x.run("command -v xterm >/dev/null") != 0) GTEST_SKIP() << plat::test::needsTool("xterm");
  ASSERT_EQ(x.run("xsetroot -solid white && "
                  "(xterm -class Onboard -geometry 10x4+40+50 -bg red -fg red &) && "
                  "xdotool search --sync --class Onboard >/dev/null"),
            0);
  os::XDisplay dpy(x.display());
  // The keyboard's area on the screen.
  std::istringstream geometry(
      x.output("xdotool search --class Onboard getwindowgeometry --shell | tail -n 5"));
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
