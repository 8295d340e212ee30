#include <svr/agent/SDisplayCoreDx.h>

#include <svr/agent/SDisplay.h>
#include <svr/agent/SDisplayCorePolling.h>
#include <svr/agent/tests/FakeDuplication.h>
#include <svr/agent/tests/RecordingOwner.h>
#include <svr/agent/tests/RecordingServer.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/ManualClock.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace svr {
namespace {

using io::test::runUntil;
using testing::FakeDuplicationFactory;
using testing::FakeFrame;

class CoreDxTest : public ::testing::Test {
 protected:
  void open(std::initializer_list<std::string> args = {"-screen", "0", "320x240x24"}) {
    x = std::make_unique<os::testing::Xvfb>(args);
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
  }
  // Scripted outputs for the next display; without them it duplicates the X server's own.
  FakeDuplicationFactory& newFake() {
    nextFake = std::make_unique<FakeDuplicationFactory>();
    nextFake->wholeFirstFrames();
    return *nextFake;
  }
  // Starts the display and takes the first frames' updates.
  void startDisplay() {
    display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
    if (nextFake) display->setDuplicationFactory(std::move(nextFake));
    display->desktopSwitched();
    display->start(&server);
    if (dx()) runUntil(manager, [&] { return server.updates.size() >= dx()->displayCount(); });
  }
  SDisplayCoreDx* dx() const { return dynamic_cast<SDisplayCoreDx*>(display->core()); }
  bool polling() const { return dynamic_cast<SDisplayCorePolling*>(display->core()) != nullptr; }
  // Asks for updates until one more arrives.
  bool nextUpdate() {
    size_t n = server.updates.size();
    display->fbUpdateRequest();
    return runUntil(manager, [&] { return server.updates.size() > n; });
  }
  // Runs the loop under the manual clock, a step of time at a time, until done.
  bool advanceUntil(plat::ManualClock& clock, int stepMs, const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); i++) {
      clock.advanceMs(stepMs);
      for (int j = 0; j < 20; j++)
        manager.getMessage(nullptr, 5);
    }
    return done();
  }
  // The union of the updates until they cover area and then stop coming.
  rfb::Region collect(const rfb::Region& area) {
    rfb::Region seen;
    while (!area.subtracted(seen).isEmpty()) {
      if (!nextUpdate()) return seen;
      seen.unite(server.updates.back().changed);
    }
    size_t n;
    do {
      n = server.updates.size();
      display->fbUpdateRequest();
      io::test::runFor(manager, 300);
      for (size_t i = n; i < server.updates.size(); i++)
        seen.unite(server.updates[i].changed);
    } while (server.updates.size() > n);
    return seen;
  }
  uint32_t pixel(rfb::Point p) const {
    int stride;
    const uint8_t* d = server.pb->getPixelsR(rfb::Rect(p.x, p.y, p.x + 1, p.y + 1), &stride);
    uint32_t v;
    memcpy(&v, d, 4);
    return v & 0xffffff;
  }

  io::FdManager manager;
  std::unique_ptr<os::testing::Xvfb> x;
  testing::RecordingServer server;
  testing::RecordingOwner owner;
  std::unique_ptr<FakeDuplicationFactory> nextFake;
  std::unique_ptr<SDisplay> display;
};

TEST_F(CoreDxTest, FakeOutputsShareOneBuffer) {
  open();
  FakeDuplicationFactory& fake = newFake();
  fake.addOutput("A", rfb::Rect(0, 0, 160, 240));
  fake.addOutput("B", rfb::Rect(160, 0, 320, 120), duplRotation180);
  startDisplay();
  ASSERT_TRUE(dx());
  EXPECT_EQ(dx()->displayCount(), 2u);
  ASSERT_TRUE(server.pb);
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 320, 240));

  // B's texture is upside down: its texture pixel (0, 0) is the desktop's (319, 119).
  fake.edit(1, [](auto& o) { o.pixels[0] = 0xff0000; });
  fake.pushFrame(1, FakeFrame{true, {}, {{0, 0, 1, 1}}});
  ASSERT_TRUE(nextUpdate());
  EXPECT_EQ(server.updates.back().changed, rfb::Region(rfb::Rect(319, 119, 320, 120)));
  EXPECT_EQ(pixel(rfb::Point(319, 119)), 0xff0000u);
  EXPECT_TRUE(owner.captureBrokenCalls.empty());
}

TEST_F(CoreDxTest, ElevenErrorsFallBackToPolling) {
  open();
  plat::ManualClock clock;
  FakeDuplicationFactory& fake = newFake();
  fake.addOutput("A", rfb::Rect(0, 0, 320, 240));
  fake.failDuplicates(1000);
  startDisplay();
  ASSERT_TRUE(dx());
  EXPECT_EQ(dx()->displayCount(), 0u);
  // The first attempt failed at once; ten retries a second apart fail and are borne.
  for (int i = 1; i <= 10; i++) {
    ASSERT_TRUE(
        advanceUntil(clock, SDisplayCoreDx::retryMs, [&] { return fake.duplicates() == i + 1; }));
    ASSERT_TRUE(dx()) << i;
    EXPECT_EQ(dx()->errorCount(), i);
  }
  // The eleventh ends event-driven capture for good.
  EXPECT_TRUE(advanceUntil(clock, SDisplayCoreDx::retryMs, [&] { return polling(); }));
  EXPECT_EQ(fake.duplicates(), 12);
  EXPECT_EQ(owner.captureBrokenCalls, std::vector<bool>{true});
  EXPECT_TRUE(server.failures.empty());
}

TEST_F(CoreDxTest, AFailedOutputIsRetriedAndGoodPixelsClearTheCount) {
  open();
  plat::ManualClock clock;
  FakeDuplicationFactory& fake = newFake();
  fake.addOutput("A", rfb::Rect(0, 0, 160, 240));
  fake.addOutput("B", rfb::Rect(160, 0, 320, 240));
  startDisplay();
  ASSERT_TRUE(dx());
  ASSERT_EQ(dx()->displayCount(), 2u);
  // One output's failure drops both; a second later both are back.
  fake.failFrames(1);
  display->fbUpdateRequest();
  ASSERT_TRUE(runUntil(manager, [&] { return dx()->displayCount() == 0; }));
  EXPECT_EQ(dx()->errorCount(), 1);
  EXPECT_TRUE(
      advanceUntil(clock, SDisplayCoreDx::retryMs, [&] { return dx()->displayCount() == 2; }));
  EXPECT_EQ(fake.duplicates(), 4);
  // Pixel data seen: the error count starts again from 0.
  fake.edit(0, [](auto& o) { o.pixels[0] = 0x808080; });
  fake.pushFrame(0, FakeFrame{true, {}, {{0, 0, 1, 1}}});
  ASSERT_TRUE(nextUpdate());
  EXPECT_TRUE(
      advanceUntil(clock, PixelDataCheck::delayMs, [&] { return dx()->errorCount() == 0; }));
  EXPECT_TRUE(owner.captureBrokenCalls.empty());
}

TEST_F(CoreDxTest, BlankPixelDataFallsBackToPolling) {
  open();
  struct {
    const char* what;
    uint32_t value;
    bool fallback;
  } table[] = {{"all zero", 0, true}, {"one pixel set", 0x000100, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    plat::ManualClock clock;
    server.updates.clear();
    owner.captureBrokenCalls.clear();
    FakeDuplicationFactory& fake = newFake();
    fake.addOutput("A", rfb::Rect(0, 0, 320, 240));
    fake.edit(0, [&](auto& o) { o.pixels.back() = row.value; });
    startDisplay();
    ASSERT_TRUE(dx());
    // Each scan waits for an update after the previous one; the third blank scan gives up.
    for (int scan = 0; scan < PixelDataCheck::blankScans && dx(); scan++) {
      fake.pushFrame(0, FakeFrame{true, {}, {{0, 0, 320, 240}}});
      ASSERT_TRUE(nextUpdate());
      advanceUntil(clock, PixelDataCheck::delayMs / 4, [&, n = 0]() mutable { return ++n > 4; });
    }
    EXPECT_EQ(polling(), row.fallback);
    EXPECT_EQ(owner.captureBrokenCalls,
              row.fallback ? std::vector<bool>{true} : std::vector<bool>{});
    display.reset();
  }
}

// The X server's own outputs: two monitors side by side (Xvfb's Xinerama stacks its screens at
// 0,0, so they are RandR monitors), one worker each.
TEST_F(CoreDxTest, DamageOnlyAndPixelExact) {
  open({"-screen", "0", "640x240x24"});
  ASSERT_EQ(x->run("exec >/dev/null; xrandr --setmonitor Left 320/85x240/63+0+0 screen && "
                   "xrandr --setmonitor Right 320/85x240/63+320+0 none"),
            0);
  os::XDisplay dpy(x->display());
  startDisplay();
  ASSERT_TRUE(dx());
  EXPECT_EQ(dx()->displayCount(), 2u);
  // The first frames show each whole output.
  rfb::Region first;
  for (const rfb::UpdateInfo& u : server.updates)
    first.unite(u.changed);
  EXPECT_EQ(first, rfb::Region(rfb::Rect(0, 0, 640, 240)));
  collect(rfb::Region());

  // A window mapped on the right monitor damages its area only.
  Display* d = dpy.get();
  Window w = XCreateSimpleWindow(d, dpy.root(), 400, 50, 60, 40, 0, 0, 0x3366cc);
  XMapWindow(d, w);
  XSync(d, False);
  const rfb::Region window(rfb::Rect(400, 50, 460, 90));
  EXPECT_EQ(collect(window), window);

  // Drawn across both monitors: each worker reports its part.
  XGCValues gc{};
  gc.foreground = 0xcc8844;
  GC g = XCreateGC(d, dpy.root(), GCForeground, &gc);
  XSetSubwindowMode(d, g, IncludeInferiors);
  XFillRectangle(d, dpy.root(), g, 300, 100, 50, 30);
  XFreeGC(d, g);
  XSync(d, False);
  const rfb::Region drawn(rfb::Rect(300, 100, 350, 130));
  EXPECT_EQ(collect(drawn), drawn);

  // Pixel-exact against the X framebuffer.
  XImage* img = XGetImage(d, dpy.root(), 0, 0, 640, 240, AllPlanes, ZPixmap);
  ASSERT_TRUE(img);
  for (int y = 0; y < 240; y++)
    for (int xx = 0; xx < 640; xx++)
      ASSERT_EQ(pixel(rfb::Point(xx, y)), uint32_t(XGetPixel(img, xx, y)) & 0xffffff)
          << xx << "," << y;
  XDestroyImage(img);

  // A viewer's monitor choice: one worker, a buffer of that monitor only.
  display->monitorSelected("Right");
  ASSERT_TRUE(dx());
  EXPECT_EQ(dx()->displayCount(), 1u);
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(320, 0, 640, 240));
  display->stop();
}

}  // namespace
}  // namespace svr
