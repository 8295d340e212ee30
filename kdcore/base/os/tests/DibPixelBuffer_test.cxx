/*
 * Checks BitmapInfo's conversions to and from pixel formats, and how a DibPixelBuffer keeps or
 * converts its pixels when size or format change. It then grabs a real X screen from Xvfb. Each
 * Grab test paints seeded noise onto the root window, records it in pattern, then compares grabbed
 * pixels against it. A DevicePixelBuffer covers the whole screen or one monitor, and a
 * DcPixelBuffer covers one window. The failure tests check that a failed grab leaves black pixels,
 * sets lastGrabError and lastGrabErrorTime, and that a later clean grab clears them.
 */
#include <os/BitmapInfo.h>
#include <os/DibPixelBuffer.h>
#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>

#include <plat/ManualClock.h>
#include <plat/tests/Skip.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

namespace os {
namespace {

using rfb::Point;
using rfb::Rect;

TEST(BitmapInfo, FromPixelFormat) {
  BitmapInfo bi(rfb::PixelFormat::argb8888Native(), 3, 2);
  EXPECT_EQ(bi.bmiHeader.biCompression, biRgb);
  // A negative height marks rows stored top-down; 3 by 2 pixels at 4 bytes each make 24 bytes.
  EXPECT_EQ(bi.bmiHeader.biHeight, -2);
  EXPECT_EQ(bi.bmiHeader.biSizeImage, 24u);

  BitmapInfo plain(rfb::PixelFormat::rgb888Native(), 3, 2);
  // A format without alpha is described by explicit masks: red 0xff0000 down to blue 0xff.
  EXPECT_EQ(plain.bmiHeader.biCompression, biBitfields);
  EXPECT_EQ(plain.bmiColors[0], 0xff0000u);
  EXPECT_EQ(plain.bmiColors[2], 0xffu);

  BitmapInfo rgb565(rfb::PixelFormat::rgb565(), 3, 5);
  // 3 pixels of 2 bytes make 6 bytes, rounded up to 8.
  EXPECT_EQ(rgb565.rowBytes(), 8);  // rows padded to 4 bytes
  EXPECT_EQ(rgb565.bmiHeader.biCompression, biBitfields);
}

TEST(BitmapInfo, ToPixelFormat) {
  // All-zero masks take the defaults for the bit count: 16 bits give 5 bits per colour, red at
  // shift 10, so the maximum is 31 and the depth 15.
  rfb::PixelFormat pf16 = BitmapInfo::fromMasks(16, 0, 0, 0).pixelFormat();
  EXPECT_EQ(pf16.redMax, 31);
  EXPECT_EQ(pf16.redShift, 10);
  EXPECT_EQ(pf16.greenShift, 5);
  EXPECT_EQ(pf16.blueShift, 0);
  EXPECT_EQ(pf16.depth, 15);

  rfb::PixelFormat pf32 = BitmapInfo::fromMasks(32, 0, 0, 0).pixelFormat();
  EXPECT_EQ(pf32.alphaMax, 255);
  EXPECT_EQ(pf32.alphaShift, 24);
  EXPECT_EQ(pf32.depth, 32);

  // No default masks exist for 12 bits, so filling them in throws.
  BitmapInfo bad = BitmapInfo::fromMasks(32, 0, 0, 0);
  bad.bmiHeader.biBitCount = 12;
  EXPECT_THROW(bad.fillDefaultMasks(), plat::Exception);
  uint16_t max;
  uint8_t shift;
  // A zero mask has no run of bits to give a maximum and shift.
  EXPECT_THROW(BitmapInfo::maskToMaxAndShift(0, &max, &shift), plat::Exception);
}

TEST(DibPixelBuffer, MemoryFollowsFormatAndSize) {
  DibPixelBuffer pb;
  // A size alone allocates nothing; memory appears only once the format is also known.
  EXPECT_FALSE(pb.hasDib());
  pb.setSize(100, 100);
  EXPECT_FALSE(pb.hasDib());
  pb.setPf(rfb::PixelFormat::rgb888Native());
  ASSERT_TRUE(pb.hasDib());
  pb.fillRect(Rect(0, 0, 100, 100), 0x123456);

  pb.setSize(200, 50);
  // (99,49) lies inside both the old 100x100 and the new 200x50 area, so its pixel survives the
  // resize.
  EXPECT_EQ(pb.getPixel(Point(99, 49)), 0x123456u);
  EXPECT_EQ(pb.getPixel(Point(100, 0)), 0u);  // new areas start black
  EXPECT_EQ(pb.getPixel(Point(199, 49)), 0u);

  pb.setPf(rfb::PixelFormat::rgb565());  // converted, not reinterpreted
  // The stride is counted in pixels, so it stays 200 when the bytes per pixel change.
  EXPECT_EQ(pb.getStride(), 200);
  EXPECT_EQ(pb.getPf().rgbFromPixel(pb.getPixel(Point(5, 5)), nullptr),
            rfb::PixelFormat::rgb565().rgbFromPixel(
                rfb::PixelFormat::rgb565().pixelFromRGB(rfb::Colour(0x12, 0x34, 0x56), nullptr),
                nullptr));
  pb.setSize(3, 2);
  // 3 pixels of rgb565 take 6 bytes, padded to 8, which is a stride of 4 pixels.
  EXPECT_EQ(pb.getStride(), 4);
}

TEST(DibPixelBuffer, SharedMemoryAndStraightAlphaCopy) {
  // The rectangle starts at negative coordinates and the buffer asks for shared memory, whose data
  // is the pixel memory itself.
  DibPixelBuffer pb(rfb::PixelFormat::argb8888Native(), Rect(-3, -5, 7, 5), nullptr, true);
  ASSERT_NE(pb.getSharedMem(), nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(pb.getSharedMem()->data), pb.getData());
  pb.setPixel(Point(-3, -5), 0x80400000);  // half-transparent red, premultiplied

  std::unique_ptr<DibPixelBuffer> straight = DibPixelBuffer::fromPixelBuffer(pb);
  EXPECT_EQ(straight->getRect(), pb.getRect());
  EXPECT_EQ(straight->getSharedMem(), nullptr);
  // Red 0x40 at alpha 0x80 becomes 0x80 once the alpha is divided out; only the alpha and red
  // bytes are checked, and the copy holds no shared memory.
  EXPECT_EQ(straight->getPixel(Point(-3, -5)) & 0xffff0000, 0x80800000u);
}

// A screen with a known pattern of noise drawn onto the root window.
class Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    // Splits the 320x120 screen into two 160x120 monitors side by side, named Left and Right,
    // given in pixels/millimetres plus the offset.
    ASSERT_EQ(x.run("exec >/dev/null; xrandr --setmonitor Left 160/40x120/30+0+0 screen && "
                    "xrandr --setmonitor Right 160/40x120/30+160+0 none"),
              0);
    dpy = std::make_unique<XDisplay>(x.display());
    paint(1);
  }

  // The root image is read first so the XImage has the server's own format; each pixel gets 24
  // bits from the seeded generator, stored row-major with width 320, and XSync makes sure the
  // server has drawn it before any grab.
  void paint(uint32_t seed) {
    Display* d = dpy->get();
    XImage* img = XGetImage(d, dpy->root(), 0, 0, 320, 120, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    std::mt19937 rng(seed);
    pattern.assign(320 * 120, 0);
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 320; x++)
        XPutPixel(img, x, y, pattern[y * 320 + x] = rng() & 0xffffff);
    GC gc = XCreateGC(d, dpy->root(), 0, nullptr);
    XPutImage(d, dpy->root(), gc, img, 0, 0, 0, 0, 320, 120);
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSync(d, False);
  }

  void expectPattern(const DcPixelBuffer& pb, const Rect& r) {
    int wrong = 0;
    for (int y = r.y1; y < r.y2; y++)
      for (int x = r.x1; x < r.x2; x++)
        wrong += const_cast<DcPixelBuffer&>(pb).getPixel(Point(x, y)) != pattern[y * 320 + x];
    // Mismatches are counted so one failure names the rectangle instead of flooding the log.
    EXPECT_EQ(wrong, 0) << "in " << r.x1 << "," << r.y1 << " to " << r.x2 << "," << r.y2;
  }

  testing::Xvfb x{"-screen", "0", "320x120x24"};
  std::unique_ptr<XDisplay> dpy;
  std::vector<uint32_t> pattern;
};

TEST_F(Grab, WholeScreenAndRegions) {
  uint8_t nativeBpp = 0;
  rfb::PixelFormat pf = screenPixelFormat(*dpy, &nativeBpp);
  // A 24-bit-deep screen stores each pixel in 32 bits.
  EXPECT_EQ(nativeBpp, 32);
  EXPECT_EQ(pf.bpp, 32);
  EXPECT_EQ(pf.depth, 24);
  EXPECT_EQ(pf.redShift, 16);

  // An empty device name with the display's monitor rectangle and shared memory requested.
  DevicePixelBuffer pb(*dpy, "", MonitorInfo(*dpy).rcMonitor, true);
  EXPECT_STREQ(pb.deviceName(), "");
  ASSERT_NE(pb.getSharedMem(), nullptr);
  pb.grabAll();
  EXPECT_EQ(pb.lastGrabError, 0u);
  expectPattern(pb, Rect(0, 0, 320, 120));

  // Only the rows of the region are refreshed.
  std::vector<uint32_t> before = pattern;
  // Seed 2 changes the screen, but only the region is grabbed: rows 20 to 50 come back whole,
  // while rows 10 and 60 keep the seed-1 pixels.
  paint(2);
  rfb::Region region(Rect(10, 20, 30, 40));
  region.unite(Rect(200, 30, 210, 50));
  pb.grabRegion(region);
  expectPattern(pb, Rect(0, 20, 320, 50));
  EXPECT_EQ(pb.getPixel(Point(0, 10)), before[10 * 320]);
  EXPECT_EQ(pb.getPixel(Point(319, 60)), before[60 * 320 + 319]);

  // With grabbing off, a grab leaves the old pixels in place.
  pb.grabEnabled = false;
  paint(3);
  pb.grabAll();
  EXPECT_NE(pb.getPixel(Point(5, 5)), pattern[5 * 320 + 5]);
}

TEST_F(Grab, OneMonitorByNameOrNumber) {
  std::vector<MonitorInfo> monitors = MonitorInfo::all(*dpy);
  ASSERT_EQ(monitors.size(), 2u);
  for (const char* name : {"right", "2"}) {
    MonitorInfo m(*dpy, displayDeviceName(*dpy, name).c_str());
    // By number, the second entry of all() is used as the monitor directly.
    if (std::string(name) == "2") m = monitors[1];
    DevicePixelBuffer pb(*dpy, name, m.rcMonitor, false);
    EXPECT_STRNE(pb.deviceName(), "");
    EXPECT_EQ(pb.getRect(), m.rcMonitor);
    pb.grabAll();
    // The buffer's rectangle is the monitor's, so the pattern is checked at screen coordinates.
    expectPattern(pb, m.rcMonitor);
  }
}

TEST_F(Grab, FailedBandIsBlackAndReported) {
  // A window 100x50: rows above its top cannot be read from it.
  Display* d = dpy->get();
  Window w = XCreateSimpleWindow(d, dpy->root(), 0, 0, 100, 50, 0, 0, 0x00ff00);
  XMapWindow(d, w);
  XSync(d, False);
  DcPixelBuffer pb(*dpy, w);
  // The buffer is 100 rows tall against a 50-row window; white marks pixels no grab has touched.
  pb.setPfAndSize(screenPixelFormat(*dpy, nullptr), 100, 100);
  pb.fillRect(pb.getRect(), 0xffffff);

  rfb::Region region(Rect(0, 60, 10, 70));  // outside the window: fails
  region.unite(Rect(0, 10, 10, 20));        // inside: succeeds, but the failure stays reported
  {
    // A failure when the monotonic clock reads 0 (as it does early in a process) is a failure.
    plat::ManualClock clock(0);
    pb.grabRegion(region);
  }
  EXPECT_NE(pb.lastGrabError, 0u);
  EXPECT_EQ(pb.lastGrabErrorTime, std::optional<int64_t>(0));
  // The failed band is black, rows below it stay white, and the readable band shows the window's
  // green background.
  EXPECT_EQ(pb.getPixel(Point(5, 65)), 0u);
  EXPECT_EQ(pb.getPixel(Point(5, 75)), 0xffffffu);
  EXPECT_EQ(pb.getPixel(Point(5, 15)), 0x00ff00u);

  // One clean grab alone clears both the error and its time.
  pb.grabRegion(rfb::Region(Rect(0, 10, 10, 20)));
  EXPECT_EQ(pb.lastGrabError, 0u);
  EXPECT_FALSE(pb.lastGrabErrorTime.has_value());
  XDestroyWindow(d, w);
}

// A grab on a connection the X server has closed fails like any other: black and reported, never
// the old pixels passed off as the screen.
TEST(GrabLost, AGrabAfterTheServerEndedIsBlackAndReported) {
  // Held through a pointer so the server can be ended partway through the test.
  auto x = std::make_unique<testing::Xvfb>(
      std::initializer_list<std::string>{"-screen", "0", "320x240x24"});
  if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
  XDisplay dpy(x->display());
  DevicePixelBuffer pb(dpy, nullptr, Rect(0, 0, 320, 240), false);
  pb.grabAll();
  EXPECT_EQ(pb.lastGrabError, 0u);
  // White makes any stale pixel kept after a failed grab visible.
  pb.fillRect(pb.getRect(), 0xffffff);
  x.reset();
  pb.grabAll();
  // After the server has gone, the grab reports the unidentified failure, leaves black pixels, and
  // the display is marked lost.
  EXPECT_EQ(pb.lastGrabError, DcPixelBuffer::kGrabFailedUnidentified);
  EXPECT_TRUE(pb.lastGrabErrorTime.has_value());
  EXPECT_EQ(pb.getPixel(Point(5, 5)), 0u);
  EXPECT_TRUE(dpy.lost());
}

}  // namespace
}  // namespace os
