#include <svr/agent/TrackOskWindow.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace svr {
namespace {

using plat::test::ParamSetting;

class OskTest : public ::testing::Test, public TrackOskWindow::Callback {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    client = std::make_unique<os::XDisplay>(x.display());
  }
  void oskRegionChanged(const rfb::Region& region) override { reports.push_back(region); }

  // A top-level window of the class, mapped.
  Window openWindow(const char* cls, int wx, int wy, int w, int h) {
    Display* d = client->get();
    Window win = XCreateSimpleWindow(d, client->root(), wx, wy, w, h, 0, 0, 0);
    XClassHint hint{const_cast<char*>("osk"), const_cast<char*>(cls)};
    XSetClassHint(d, win, &hint);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
  }

  os::testing::Xvfb x{"-screen", "0", "640x480x24"};
  std::unique_ptr<os::XDisplay> client;
  io::FdManager manager;
  std::vector<rfb::Region> reports;
};

// Onboard's windows are the keyboard's unless OSKWindowClass names another.
TEST_F(OskTest, HidesTheKeyboardWhileOn) {
  openWindow("Onboard", 10, 300, 400, 150);
  openWindow("Other", 0, 0, 100, 100);
  {
    // Off at start: nothing tracked, nothing hidden.
    TrackOskWindow t(this, x.display());
    EXPECT_FALSE(t.tracking());
    EXPECT_TRUE(t.region().isEmpty());
  }
  TrackOskWindow t(this, x.display());
  {
    ParamSetting hide("HideOSKWindow", "1");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].extents(), rfb::Rect(10, 300, 410, 450));
    // On twice: still one tracker, no new report.
    plat::Configuration::global()->get("HideOSKWindow")->setFromString("1", 11);
    EXPECT_EQ(reports.size(), 1u);

    // A second keyboard window joins the area; closing it leaves it again.
    Window second = openWindow("Onboard", 500, 0, 100, 50);
    ASSERT_TRUE(io::test::runUntil(
        manager, [&] { return reports.back().extents() == rfb::Rect(10, 0, 600, 450); }));
    XDestroyWindow(client->get(), second);
    XSync(client->get(), False);
    ASSERT_TRUE(io::test::runUntil(manager, [&] { return reports.back() == reports[0]; }));
    plat::Configuration::global()->get("HideOSKWindow")->unset(11, false);
  }
  // Off: the empty region at once.
  EXPECT_TRUE(reports.back().isEmpty());
  EXPECT_FALSE(t.tracking());
}

}  // namespace
}  // namespace svr
