#include <os/DisplayMetrics.h>
#include <os/Window.h>

#include <io/FdManager.h>
#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

using os::Window;

// Two monitors side by side, each with a task bar of 40 pixels at the bottom, and a frame of
// 4 pixels with a 20-pixel caption.
struct TwoMonitors : os::FixedMetrics {
  TwoMonitors() { os::DisplayMetrics::install(this); }
  ~TwoMonitors() override { os::DisplayMetrics::install(nullptr); }
  std::vector<Monitor> monitors() override {
    return {Monitor{rfb::Rect(0, 0, 1280, 800), rfb::Rect(0, 0, 1280, 760), "DP-1"},
            Monitor{rfb::Rect(1280, 0, 2304, 768), rfb::Rect(1280, 0, 2304, 728), "HDMI-1"}};
  }
  rfb::Rect frameInsets(unsigned style, unsigned) override {
    return style & os::WS_CAPTION ? rfb::Rect(4, 24, 4, 4) : rfb::Rect();
  }
};

TEST(WindowLayout, ScrollPositionsAreClampedAndUnchangedOnesScrollNothing) {
  Window parent, child;
  parent.create(nullptr, nullptr, os::WS_VSCROLL, 0, 0, 100, 100);
  child.createChild("os::Window", parent.getHwnd(), nullptr, 0, 0, rfb::Rect(0, 0, 100, 300), 1);
  os::ScrollInfo si;
  si.nMax = 299;
  si.nPage = 100;
  os::setScrollInfo(parent.getHwnd(), os::SB_VERT, si, os::SIF_ALL);
  auto pos = [&] {
    os::ScrollInfo now;
    os::getScrollInfo(parent.getHwnd(), os::SB_VERT, &now);
    return now.nPos;
  };

  struct {
    int asked, expected, childY;
  } cases[] = {{500, 200, -200}, {50, 50, -50}, {-7, 0, 0}};
  for (auto& c : cases) {
    parent.setScrollPos(os::SB_VERT, c.asked, true);
    EXPECT_EQ(pos(), c.expected) << c.asked;
    EXPECT_EQ(os::getWindowRect(child.getHwnd()).y1, c.childY) << c.asked;
  }
  unsigned painted = parent.invalidations();
  parent.setScrollPos(os::SB_VERT, 0, true);
  EXPECT_EQ(parent.invalidations(), painted);

  // Without a page nothing moves.
  si.nPage = 0;
  os::setScrollInfo(parent.getHwnd(), os::SB_VERT, si, os::SIF_PAGE);
  parent.setScrollPos(os::SB_VERT, 20, true);
  EXPECT_EQ(pos(), 0);

  // The request codes, unclamped.
  si.nPage = 100;
  si.nPos = 50;
  si.nTrackPos = 77;
  os::setScrollInfo(parent.getHwnd(), os::SB_VERT, si, os::SIF_ALL);
  struct {
    int request, expected;
  } requests[] = {{0, 45}, {1, 55}, {2, -50}, {3, 150}, {4, 77},
                  {5, 77}, {6, 0},  {7, 299}, {8, 50}};
  for (auto& r : requests)
    EXPECT_EQ(parent.scrollPosFor(os::SB_VERT, r.request, 5), r.expected) << r.request;
  EXPECT_EQ(parent.scrollPage(os::SB_VERT), 100);
}

TEST(WindowLayout, ScrollIntoViewMakesTheSmallestMove) {
  Window view, content;
  view.create(nullptr, nullptr, os::WS_VSCROLL, 0, 0, 100, 100);
  content.createChild("os::Window", view.getHwnd(), nullptr, 0, 0, rfb::Rect(0, 0, 100, 1000), 1);
  os::ScrollInfo si;
  si.nMax = 999;
  si.nPage = 100;
  os::setScrollInfo(view.getHwnd(), os::SB_VERT, si, os::SIF_ALL);
  auto top = [&] { return -os::getWindowRect(content.getHwnd()).y1; };

  content.scrollIntoView(rfb::Rect(0, 10, 50, 90));  // visible already
  EXPECT_EQ(top(), 0);
  content.scrollIntoView(rfb::Rect(0, 150, 50, 180));  // below: its bottom edge comes into view
  EXPECT_EQ(top(), 80);
  content.scrollIntoView(rfb::Rect(0, 300, 50, 600));  // taller than the view: its top wins
  EXPECT_EQ(top(), 300);
  content.scrollIntoView(rfb::Rect(0, 20, 50, 30));  // above
  EXPECT_EQ(top(), 20);
}

TEST(WindowLayout, TextIsMeasuredInTheWindowsFont) {
  Window w;
  w.create(nullptr, "aaaa bbbb cccc", 0, 0, 0, 10, 10);
  // The fixed metrics: 8 pixels a character, 16 a line.
  EXPECT_EQ(w.textSize(100, ""), Window::Size());
  EXPECT_EQ(w.textSize(0), Window::Size());
  EXPECT_EQ(w.textSize(INT_MAX), (Window::Size{112, 16}));
  EXPECT_EQ(w.textSize(80), (Window::Size{72, 32}));            // wrapped at the blanks
  EXPECT_EQ(w.textSize(20, "abcdef"), (Window::Size{48, 16}));  // a long word overflows
  EXPECT_EQ(w.textWidth(0), 0);
  EXPECT_EQ(w.textWidth(INT_MAX), 16);
  EXPECT_EQ(w.textWidth(80), 32);
  EXPECT_EQ(w.textWidth(20), 16 * 6);  // an edit control breaks long words

  // A single-line (ellipsis) style is one line whatever the width.
  os::setWindowStyle(w.getHwnd(), 0x8000);
  EXPECT_EQ(w.textWidth(20), 16);
  EXPECT_EQ(w.textSize(20), (Window::Size{112, 16}));
}

TEST(WindowLayout, ButtonsWrapOnlyWhenMultiLineAndHideTheirMnemonics) {
  static os::ClassAtom button = os::registerClassEx("Button", os::defWindowProc, 0, 0);
  (void)button;
  Window b;
  b.create("Button", "&Save && quit", 0, 0, 0, 10, 10);
  EXPECT_EQ(b.textWidth(40), 16);
  EXPECT_EQ(b.textSize(INT_MAX), (Window::Size{8 * 11, 16}));  // "Save & quit"
  os::setWindowStyle(b.getHwnd(), 0x2000);                     // BS_MULTILINE
  EXPECT_EQ(b.textWidth(40), 48);
}

TEST(WindowLayout, CentringKeepsTheWindowInsideTheWorkArea) {
  TwoMonitors metrics;
  Window w, other;
  w.create(nullptr, nullptr, 0, 0, 0, 200, 100);

  w.centerInRect(rfb::Rect(100, 100, 500, 300));
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(200, 150, 400, 250));
  // Over the right monitor's bottom edge: pushed up into its work area.
  w.centerInRect(rfb::Rect(1500, 700, 1700, 800));
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(1500, 628, 1700, 728));

  // Larger than the work area: at its top-left corner, shrunk to it.
  os::moveWindow(w.getHwnd(), 0, 0, 3000, 2000);
  w.centerInRect(rfb::Rect(0, 0, 1280, 800));
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(0, 0, 1280, 760));

  // Over a visible window, or on the work area of a hidden one's monitor.
  os::moveWindow(w.getHwnd(), 0, 0, 200, 100);
  other.create(nullptr, nullptr, os::WS_VISIBLE, 1300, 10, 400, 300);
  w.centerOver(other.getHwnd());
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(1400, 110, 1600, 210));
  os::setWindowStyle(other.getHwnd(), 0);
  w.centerOver(other.getHwnd());
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(1692, 314, 1892, 414));
}

TEST(WindowLayout, MovingToAMonitorAndTheLargestClientArea) {
  TwoMonitors metrics;
  Window w;
  w.create(nullptr, nullptr, os::WS_CAPTION, 10, 10, 200, 100);
  w.moveToMonitor("dp-1");  // there already (any case)
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(10, 10, 210, 110));
  w.moveToMonitor("HDMI-1");
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(1692, 314, 1892, 414));
  w.moveToMonitor("no such monitor");
  EXPECT_EQ(os::getWindowRect(w.getHwnd()), rfb::Rect(1692, 314, 1892, 414));
  EXPECT_EQ(w.maxClientSize(), (Window::Size{1024 - 8, 728 - 28}));
}

TEST(DragDetector, StartsOnceBeyondTheThreshold) {
  ASSERT_EQ(plat::params::ppmm.getValue(), 4);  // threshold 5
  os::DragDetector d;
  struct {
    int dx, dy;
    bool drags;
  } cases[] = {{5, 5, false}, {-5, -5, false}, {6, 0, true}, {0, -6, true}};
  for (auto& c : cases) {
    d.reset(rfb::Point(100, 100));
    EXPECT_EQ(d.moved(rfb::Point(100 + c.dx, 100 + c.dy)), c.drags) << c.dx << "," << c.dy;
  }
  EXPECT_FALSE(d.moved(rfb::Point(200, 200)));  // once per reset
}

// A window system's modal move loop: it serves the window's messages and the thread's timers
// until the button is released, but not the thread's sockets.
os::LResult modalLoop(os::Hwnd hwnd, unsigned msg, os::WParam w, os::LParam l) {
  if (msg != os::WM_NCLBUTTONDOWN) return os::defWindowProc(hwnd, msg, w, l);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  plat::Msg m;
  while (std::chrono::steady_clock::now() < end) {
    plat::TimerManager::threadInstance()->processTimers();
    while (plat::MsgQueue::forThread()->takeMessage(&m))
      os::dispatchMessage(m);
    usleep(2000);
  }
  return 17;
}

TEST(WindowLayout, SocketsRunWhileAWindowIsDragged) {
  io::FdManager manager;
  static os::ClassAtom modal = os::registerClassEx("WindowLayoutTest.modal", modalLoop, 0, 0);
  (void)modal;
  struct Dialog : Window::MsgHandler {
    bool handleMessage(Window* w, os::Hwnd h, unsigned msg, os::WParam wp, os::LParam lp,
                       os::LResult& r) override {
      return w && Window::pumpDuringSizeMove(*w, h, msg, wp, lp, r);
    }
  } dialog;
  struct Socket : io::FdHandler {
    void fdReadable() override { ++reads; }
    int reads = 0;
  } socket;
  manager.registerHandler(&socket, true);
  Window w(&dialog);
  w.create("WindowLayoutTest.modal", nullptr, 0, 0, 0, 100, 20);

  manager.queueReadable(&socket);
  EXPECT_EQ(os::sendMessage(w.getHwnd(), os::WM_NCLBUTTONDOWN, 2, 0), 17);
  EXPECT_EQ(socket.reads, 1);
  manager.registerHandler(&socket, false);
}

}  // namespace
