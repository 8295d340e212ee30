#include <svr/agent/AgentTexts.h>
#include <svr/agent/SDisplay.h>
#include <svr/agent/SDisplayCorePolling.h>

#include <svr/agent/tests/RecordingOwner.h>
#include <svr/agent/tests/RecordingServer.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>
#include <plat/ManualClock.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <string>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>

namespace svr {
namespace {

using io::test::runUntil;
using plat::test::ParamSetting;

class DisplayTest : public ::testing::Test {
 protected:
  void open(std::initializer_list<std::string> args) {
    x = std::make_unique<os::testing::Xvfb>(args);
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    dpy = std::make_unique<os::XDisplay>(x->display());
  }
  // Asks for updates until one arrives; its index.
  bool nextUpdate() {
    size_t n = server.updates.size();
    return runUntil(manager, [&] {
      if (display) display->fbUpdateRequest();
      return server.updates.size() > n;
    });
  }

  // These tests are about the polling core.
  ParamSetting captureMethod{"CaptureMethod", "1"};
  io::FdManager manager;
  std::unique_ptr<os::testing::Xvfb> x;
  std::unique_ptr<os::XDisplay> dpy;
  testing::RecordingServer server;
  testing::RecordingOwner owner;
  std::unique_ptr<SDisplay> display;
};

TEST(AgentTexts, EveryKeyInEveryLanguage) {
  registerAgentTranslations();
  for (const char* language : {"de", "es", "fr", "en", "pt"}) {
    loc::LocaleSetter setter(language);
    for (const char* key : {"svr_winsdisplay_session_switch", "svr_sdisplay_wake_display_reason",
                            "svr_param_sdisplay_displaydevice", "svr_param_pollinterval"}) {
      const char* text = loc::tryTranslate(key, false);
      ASSERT_NE(text, nullptr) << language << " " << key;
      EXPECT_STRNE(text, key);
      // The session is this system's desktop session.
      EXPECT_EQ(std::string(text).find("Windows"), std::string::npos) << language << " " << key;
    }
  }
  os::AppInfo::setProductName("Helpdesk by Example");
  loc::LocaleSetter de("de");
  EXPECT_STREQ(loc::tr("svr_sdisplay_wake_display_reason"),
               "Benutzer mit Helpdesk by Example verbunden");
}

TEST_F(DisplayTest, PollsTheScreenAndReportsMovesAsCopies) {
  open({"-screen", "0", "320x240x24"});
  display = std::make_unique<SDisplay>(&owner, nullptr, true, x->display());
  display->desktopSwitched();
  display->start(&server);
  ASSERT_TRUE(server.pb);
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 320, 240));
  EXPECT_TRUE(server.pb->getSharedMem());
  ASSERT_EQ(owner.announced.size(), 1u);
  EXPECT_FALSE(server.cursors.empty());

  // Every poll the whole screen counts as changed.
  ASSERT_TRUE(nextUpdate());
  EXPECT_EQ(server.updates.back().changed.extents(), rfb::Rect(0, 0, 320, 240));

  // The focused window moved by (10, 5): its area arrives as a copy.
  Window w = XCreateSimpleWindow(dpy->get(), dpy->root(), 50, 50, 60, 40, 0, 0, 0xff);
  XMapWindow(dpy->get(), w);
  XSetInputFocus(dpy->get(), w, RevertToParent, CurrentTime);
  XSync(dpy->get(), False);
  ASSERT_TRUE(nextUpdate());
  XMoveWindow(dpy->get(), w, 60, 55);
  XSync(dpy->get(), False);
  ASSERT_TRUE(nextUpdate());
  EXPECT_EQ(server.updates.back().copied.extents(), rfb::Rect(60, 55, 120, 95));
  EXPECT_EQ(server.updates.back().copyDelta, rfb::Point(10, 5));

  // Stopping blacks the shared screen out before letting it go.
  const os::DibPixelBuffer* pb = dynamic_cast<const os::DibPixelBuffer*>(server.pb);
  ASSERT_TRUE(pb);
  display->stop();
  EXPECT_EQ(server.pb, nullptr);
}

// The X server goes away under a started display while either core grabs: the display tells the
// server that the session ended and stops without a request on the dead connections. The grab
// that finds the loss comes first, as when the server's update outran the connection's watch.
class LostServer : public DisplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LostServer, EndsTheSessionAndStops) {
  ParamSetting method{"CaptureMethod", GetParam()};
  open({"-screen", "0", "320x240x24"});
  display = std::make_unique<SDisplay>(&owner, nullptr, true, x->display());
  display->desktopSwitched();
  display->start(&server);
  ASSERT_TRUE(nextUpdate());
  dpy.reset();
  x.reset();
  // Xlib says so when it builds a request it has no room for.
  ::testing::internal::CaptureStderr();
  server.pb->grabRegion(rfb::Region(server.pb->getRect()));
  display->pointerEvent(rfb::Point(5, 5), 0, false);
  EXPECT_TRUE(runUntil(manager, [&] {
    display->fbUpdateRequest();
    return !server.failures.empty();
  }));
  display->stop();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Xlib: request"), std::string::npos) << said;
  display.reset();
}

INSTANTIATE_TEST_SUITE_P(EventDrivenAndPolling, LostServer, ::testing::Values("0", "1"));

// Grabs that keep failing for longer than the grace are a failed desktop, counted from the first
// failure even when the monotonic clock read 0 then (as it may early in a process). The monitor
// reaches past the screen's right edge, so that every grab of it fails.
TEST_F(DisplayTest, GrabFailuresFromTheClocksStartAreReported) {
  open({"-screen", "0", "320x240x24"});
  ASSERT_EQ(x->run("exec >/dev/null; xrandr --setmonitor Out 320/85x240/63+160+0 none"), 0);
  ParamSetting device{"DisplayDevice", "Out"};
  display = std::make_unique<SDisplay>(&owner, nullptr, true, x->display());
  display->desktopSwitched();
  display->start(&server);
  ASSERT_TRUE(server.pb);
  ASSERT_EQ(server.pb->getRect(), rfb::Rect(160, 0, 480, 240));
  plat::ManualClock clock(0);
  auto failedGrab = [&] {
    server.pb->grabRegion(rfb::Region(server.pb->getRect()));
    display->fbUpdateRequest();
  };
  failedGrab();
  EXPECT_TRUE(server.failures.empty());
  clock.advanceMs(11000);
  failedGrab();
  EXPECT_EQ(server.failures.size(), 1u);
  display->stop();
}

TEST_F(DisplayTest, DisplayDeviceAndMonitorChoice) {
  // Two monitors on one screen (Xvfb's Xinerama puts every head at 0,0).
  open({"-screen", "0", "520x240x24"});
  ASSERT_EQ(x->run("exec >/dev/null; xrandr --setmonitor Left 320/85x240/63+0+0 screen && "
                   "xrandr --setmonitor Right 200/53x100/26+320+0 none"),
            0);
  {
    ParamSetting device("DisplayDevice", "2");
    display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
    display->start(&server);
    EXPECT_EQ(server.pb->getRect(), rfb::Rect(320, 0, 520, 100));
    EXPECT_STRNE(display->validatedDisplayDevice(), "");
    display->stop();
    display.reset();
  }
  {
    ParamSetting device("DisplayDevice", "9");
    display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
    EXPECT_STREQ(display->validatedDisplayDevice(), "");
    display.reset();
  }
  display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
  display->start(&server);
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 520, 240));
  os::MonitorDescList monitors = os::describeMonitors(*dpy);
  ASSERT_EQ(monitors.size(), 2u);
  // A viewer picks the first monitor, an unknown one changes nothing, "" shows all again.
  display->monitorSelected(monitors[0].deviceName.c_str());
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 320, 240));
  EXPECT_EQ(owner.announced.back().second, monitors[0].deviceName.c_str());
  display->monitorSelected("nonesuch");
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 320, 240));
  display->monitorSelected("");
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 520, 240));
}

TEST_F(DisplayTest, PaletteChangesOfAnEightBitScreen) {
  open({"-screen", "0", "320x240x8"});
  display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
  display->start(&server);
  ASSERT_EQ(server.pb->getPf().bpp, 8);
  EXPECT_FALSE(server.pb->getPf().trueColour);
  Display* d = dpy->get();
  unsigned long pixel;
  ASSERT_TRUE(XAllocColorCells(d, DefaultColormap(d, 0), False, nullptr, 0, &pixel, 1));
  XColor c{pixel, 0x1200, 0x3400, 0x5600, DoRed | DoGreen | DoBlue, 0};
  XStoreColor(d, DefaultColormap(d, 0), &c);
  XSync(d, False);
  ASSERT_TRUE(runUntil(manager, [&] { return !server.colourMaps.empty(); }));
  EXPECT_EQ(server.colourMaps[0], std::make_pair(0, 0));
  rfb::Colour got;
  server.pb->getColourMap()->getColour(static_cast<int>(pixel), got);
  EXPECT_EQ(got.r, 0x12);
  EXPECT_EQ(got.b, 0x56);
}

TEST_F(DisplayTest, PointerEvents) {
  open({"-screen", "0", "320x240x24"});
  os::testing::XInputClient client(x->display());
  display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
  display->start(&server);
  // Left, then wheel up pressed and released, then bits 3 and 5 together.
  display->pointerEvent(rfb::Point(10, 10), 1, false);
  display->pointerEvent(rfb::Point(10, 10), 0, false);
  display->pointerEvent(rfb::Point(10, 10), 8, false);
  display->pointerEvent(rfb::Point(10, 10), 0, false);
  display->pointerEvent(rfb::Point(10, 10), 8 | 32, false);
  display->pointerEvent(rfb::Point(10, 10), 0, false);
  EXPECT_EQ(client.seen(*dpy).buttons, (std::vector<unsigned>{1, 4, 7}));
  EXPECT_EQ(os::getCursorPos(*dpy), rfb::Point(10, 10));
  display->pointerEvent(rfb::Point(5, -3), 0, true);
  EXPECT_EQ(os::getCursorPos(*dpy), rfb::Point(15, 7));

  // With the buttons swapped (a left-handed pointer), the viewer's right button is injected as
  // the first physical button, which the client sees as its right button.
  unsigned char swapped[3] = {3, 2, 1};
  XSetPointerMapping(dpy->get(), swapped, 3);
  XSync(dpy->get(), False);
  display->pointerEvent(rfb::Point(15, 7), 4, false);
  display->pointerEvent(rfb::Point(15, 7), 0, false);
  EXPECT_EQ(client.seen(*dpy).buttons, (std::vector<unsigned>{3}));
}

}  // namespace
}  // namespace svr
