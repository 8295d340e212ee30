#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

namespace os {
namespace {

// Two monitors side by side on one 1280x480 screen, the right one primary.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    ASSERT_EQ(x.run("exec >/dev/null; xrandr --setmonitor Left 640/170x480/127+0+0 screen && "
                    "xrandr --setmonitor '*Right' 640/170x480/127+640+0 none"),
              0);
    dpy = std::make_unique<XDisplay>(x.display());
  }
  testing::Xvfb x{"-screen", "0", "1280x480x24"};
  std::unique_ptr<XDisplay> dpy;
};

TEST_F(TwoMonitors, FoundByNameInAnyCase) {
  MonitorInfo right(*dpy, "rIGHT");
  EXPECT_STREQ(right.szDevice, "Right");
  EXPECT_EQ(right.rcMonitor, rfb::Rect(640, 0, 1280, 480));
  EXPECT_EQ(right.rcWork, right.rcMonitor);  // no window manager, no work area
  EXPECT_EQ(right.dwFlags, monitorInfoPrimary);

  MonitorInfo none(*dpy, "Middle");
  EXPECT_TRUE(none.isVirtualScreen());
  EXPECT_EQ(none.rcMonitor, rfb::Rect(0, 0, 1280, 480));
  EXPECT_EQ(none.dwFlags, 0u);

  MonitorInfo nearest(*dpy, rfb::Rect(600, 10, 700, 20));  // mostly on the right one
  EXPECT_STREQ(nearest.szDevice, "Right");
  MonitorInfo outside(*dpy, rfb::Rect(-50, 10, -40, 20));
  EXPECT_STREQ(outside.szDevice, "Left");
}

TEST_F(TwoMonitors, WorkAreaOfTheDesktop) {
  ASSERT_EQ(x.run("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 20, 1280, 440'"), 0);
  EXPECT_EQ(MonitorInfo(*dpy, "Left").rcWork, rfb::Rect(0, 20, 640, 460));
  // The virtual screen's work area is the primary monitor's.
  EXPECT_EQ(MonitorInfo(*dpy).rcWork, rfb::Rect(640, 20, 1280, 460));
}

TEST_F(TwoMonitors, DeviceNamesAndDescriptions) {
  std::vector<MonitorInfo> all = MonitorInfo::all(*dpy);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(displayDeviceName(*dpy, "left").c_str(), "LEFT");
  EXPECT_STREQ(displayDeviceName(*dpy, "2").c_str(),
               strcmp(all[1].szDevice, "Left") == 0 ? "LEFT" : "RIGHT");
  EXPECT_STREQ(displayDeviceName(*dpy, "3").c_str(), "");
  EXPECT_STREQ(displayDeviceName(*dpy, "nowhere").c_str(), "");
  EXPECT_STREQ(displayDeviceName(*dpy, nullptr).c_str(), "");

  MonitorDescList list = describeMonitors(*dpy);
  EXPECT_EQ(monitorsBoundingRect(list), rfb::Rect(0, 0, 1280, 480));
  ASSERT_NE(findPrimaryMonitor(list), list.end());
  EXPECT_STREQ(findPrimaryMonitor(list)->deviceName.c_str(), "Right");
  EXPECT_EQ(indexOfMonitor(list, all[1].szDevice), 1);
}

// The rule that MonitorInfo(dpy, rect) and DisplayMetrics::monitorNear share.
TEST(NearestMonitor, MostOverlapElseSmallestGap) {
  const rfb::Rect a(0, 0, 100, 100), b(106, 101, 200, 200);
  struct Case {
    rfb::Rect r;
    int expected;
  } cases[] = {
      {{90, 90, 150, 150}, 1},  // 10x10 on a, 44x49 on b
      {{100, 0, 106, 50}, 0},   // touching a's edge: gap 0
      // Gaps of 3 across to a and 2 by 2 diagonally to b: b is nearer as the crow flies.
      {{103, 98, 104, 99}, 1},
      {{-10, -10, -5, -5}, 0},
      {{300, 300, 310, 310}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearestMonitor({a, b}, c.r), c.expected)
        << c.r.x1 << "," << c.r.y1 << " " << c.r.x2 << "," << c.r.y2;
  EXPECT_EQ(nearestMonitor({a, a}, rfb::Rect(200, 200, 201, 201)), 0);  // a tie: the first
  EXPECT_EQ(nearestMonitor({}, a), -1);
}

TEST(MonitorDescs, ListOperations) {
  MonitorDescList list(2);
  list[0].rect = rfb::Rect(0, 0, 100, 100);
  list[0].deviceName = plat::String("A");
  list[1].rect = rfb::Rect(100, 0, 300, 50);
  list[1].deviceName = plat::String("");
  EXPECT_EQ(monitorsBoundingRect(list), rfb::Rect(0, 0, 300, 100));
  EXPECT_EQ(monitorsBoundingRect({}), rfb::Rect());
  EXPECT_EQ(indexOfMonitor(list, ""), -1);
  EXPECT_EQ(indexOfMonitor(list, "a"), -1);
  EXPECT_EQ(indexOfMonitor(list, "A"), 0);
  EXPECT_EQ(findPrimaryMonitor(list), list.end());
  MonitorDesc copy = list[0];
  copy.description = plat::String("x");
  EXPECT_FALSE(copy == list[0]);
  copy.description = plat::String();
  EXPECT_TRUE(copy == list[0]);
}

TEST(DisplayModes, Choice) {
  using M = DisplayMode;
  struct Case {
    M current, registry;
    std::vector<M> modes;
    int minW, minH;
    M chosen;
  } cases[] = {
      // The depth rule refuses 16 bits, 32 is taken, 640 is too narrow.
      {{1024, 768, 32},
       {1024, 768, 32},
       {{800, 600, 16}, {800, 600, 32}, {640, 480, 32}},
       700,
       500,
       {800, 600, 32}},
      // The depth climbs towards the current one.
      {{1024, 768, 32}, {800, 600, 16}, {{800, 600, 24}, {800, 600, 32}}, 700, 500, {800, 600, 32}},
      // Nothing holds the size: the registry mode stays.
      {{1024, 768, 32}, {1024, 768, 32}, {{800, 600, 32}}, 1600, 1200, {1024, 768, 32}},
      // Narrower but taller than the best is passed over; other orientations too.
      {{1024, 768, 32, 1},
       {1024, 768, 32, 1},
       {{900, 800, 32, 1}, {800, 600, 32, 2}},
       700,
       500,
       {1024, 768, 32, 1}},
      {{1024, 768, 32}, {}, {{800, 600, 32}}, 700, 500, {800, 600, 32}},
  };
  for (const Case& c : cases) {
    M got = chooseDisplayMode(c.current, c.registry, c.modes, c.minW, c.minH);
    EXPECT_EQ(got, c.chosen) << got.width << "x" << got.height << "x" << got.bitsPerPixel;
  }
}

}  // namespace
}  // namespace os

namespace os {
namespace {

TEST(SetResolution, SmallestModeThatHoldsTheSize) {
  testing::Xvfb x({"-screen", "0", "320x200x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  ASSERT_EQ(x.run("xrandr --newmode small 1 200 201 202 203 100 101 102 103 && "
                  "xrandr --newmode mid 1 240 241 242 243 150 151 152 153 && "
                  "xrandr --addmode screen small && xrandr --addmode screen mid"),
            0);
  XDisplay dpy(x.display());
  MonitorInfo screen(dpy, "screen");
  ASSERT_STREQ(screen.szDevice, "screen");
  screen.setResolution(dpy, 210, 120);
  EXPECT_EQ(screen.rcMonitor, rfb::Rect(0, 0, 240, 150));
  screen.setResolution(dpy, 210, 120);  // no change
  EXPECT_EQ(screen.rcMonitor, rfb::Rect(0, 0, 240, 150));
}

}  // namespace
}  // namespace os
