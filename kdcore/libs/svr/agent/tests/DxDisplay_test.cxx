// The capture of an X server's screen through XDamage, torn down in every order: the agent
// stopping it while frames come, the capture rebuilt over and over, and the X server going away
// before or during the teardown. None of them may crash or hang, and a lost server is reported.

#include <svr/agent/DxDisplay.h>

#include <svr/agent/OutputDuplication.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace svr {
namespace {

using io::test::runUntil;

class CaptureTeardown : public ::testing::Test, public DxDisplay::Callback {
 protected:
  void SetUp() override {
    x = std::make_unique<os::testing::Xvfb>(
        std::initializer_list<std::string>{"-screen", "0", "320x240x24"});
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    factory = createDefaultDuplicationFactory(x->display());
    if (!factory->available()) GTEST_SKIP() << plat::test::needsDisplay("XDamage and MIT-SHM");
    painter = std::make_unique<os::XDisplay>(x->display());
  }

  // A capture of the first output, started: its first frame is in the buffer.
  std::unique_ptr<DxDisplay> startCapture() {
    auto d = std::make_unique<DxDisplay>(this, factory.get(), "test", 0, 0);
    d->start(&pb);
    return d;
  }
  // Draws on the root window, so that the capture has damage to fetch.
  void paint(int step) {
    Display* d = painter->get();
    XGCValues values{};
    values.foreground = 0x102030u * static_cast<unsigned>(step + 1);
    values.subwindow_mode = IncludeInferiors;
    GC gc = XCreateGC(d, painter->root(), GCForeground | GCSubwindowMode, &values);
    XFillRectangle(d, painter->root(), gc, (step * 37) % 280, (step * 23) % 200, 40, 40);
    XFreeGC(d, gc);
    XSync(d, False);
  }
  // Paints and waits for the capture to report the change.
  bool paintAndSee(DxDisplay& d, int step) {
    const size_t seen = updates;
    paint(step);
    d.requestUpdate();
    return runUntil(manager, [&] { return updates > seen; });
  }
  // The X server ends while the painter's connection is dropped first.
  void endServer() {
    painter.reset();
    x.reset();
  }

  void displayUpdated(DxDisplay*, const rfb::UpdateInfo&) override { updates++; }
  void displayFailed(DxDisplay*, const plat::Exception& e) override { failures.push_back(e.str()); }

  io::FdManager manager;
  std::unique_ptr<os::testing::Xvfb> x;
  std::unique_ptr<OutputDuplicationFactory> factory;
  std::unique_ptr<os::XDisplay> painter;
  rfb::ManagedPixelBuffer pb{rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, 320, 240)};
  size_t updates = 0;
  std::vector<std::string> failures;
};

// The agent stopping the capture at any point of its work, and the capture rebuilt at once on
// the same screen, many times over: each new capture serves frames like the first.
TEST_F(CaptureTeardown, StoppedAndRebuiltWhileFramesCome) {
  for (int round = 0; round < 20; round++) {
    std::unique_ptr<DxDisplay> d = startCapture();
    // Stopped before its first update, after one, or while the last paint is still in flight.
    for (int i = 0; i < round % 3; i++)
      ASSERT_TRUE(paintAndSee(*d, round + i)) << "round " << round;
    paint(round);
    d->requestUpdate();
    d.reset();
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
}

// The X server ends between two grabs of the duplication. A grab is a direct xcb call, which finds
// the loss before Xlib does: the grab tells that the output is lost, and the teardown sends
// nothing on the dead connection (Xlib crashed building such a request).
TEST_F(CaptureTeardown, ServerLostBetweenGrabs) {
  std::unique_ptr<OutputDuplication> dupl = factory->duplicate(0, 0);
  bool newImage = false;
  ASSERT_TRUE(dupl->acquireNextFrame(0, newImage));
  const rfb::Region all(rfb::Rect(0, 0, 320, 240));
  dupl->map(all);
  endServer();
  EXPECT_THROW(dupl->map(all), DuplicationLost);
  EXPECT_THROW(dupl->acquireNextFrame(0, newImage), DuplicationLost);
  dupl.reset();
}

// The X server goes away under a running capture: the capture thread tells its owner instead of
// spinning on the dead connection, and the capture is then stopped.
TEST_F(CaptureTeardown, ServerLostThenStopped) {
  std::unique_ptr<DxDisplay> d = startCapture();
  ASSERT_TRUE(paintAndSee(*d, 1));
  endServer();
  d->requestUpdate();
  EXPECT_TRUE(runUntil(manager, [&] { return !failures.empty(); }));
  d.reset();
}

// The X server goes away while the agent stops the capture: whatever the capture thread is doing
// when the connection dies, it ends.
TEST_F(CaptureTeardown, ServerLostDuringTheStop) {
  std::unique_ptr<DxDisplay> d = startCapture();
  ASSERT_TRUE(paintAndSee(*d, 1));
  painter.reset();
  std::thread killer([&] { x.reset(); });
  d->requestUpdate();
  d.reset();
  killer.join();
}

// Nothing of a stopped capture outlives it: with the capture gone first, the X server's end
// touches nothing of it, and a capture made afterwards fails to start with a reason.
TEST_F(CaptureTeardown, StoppedThenServerLostThenRebuilt) {
  std::unique_ptr<DxDisplay> d = startCapture();
  ASSERT_TRUE(paintAndSee(*d, 1));
  d.reset();
  endServer();
  EXPECT_ANY_THROW(startCapture());
}

}  // namespace
}  // namespace svr
