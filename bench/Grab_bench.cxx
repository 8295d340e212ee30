// Screen grabbing under Xvfb (1280x800x24): the whole screen and a 64x64 dirty rectangle into a
// device-backed buffer through MIT-SHM, against a plain XGetImage of the same area.

#include <os/DibPixelBuffer.h>
#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <rfb/Region.h>

#include <benchmark/benchmark.h>
// After Google Benchmark, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

// Starts an Xvfb with one 1280x800 screen at depth 24; when it fails to start, dpy and pb stay
// null and every benchmark skips.
struct Screen {
  os::testing::Xvfb x{"-screen", "0", "1280x800x24"};
  std::unique_ptr<os::XDisplay> dpy;
  std::unique_ptr<os::DevicePixelBuffer> pb;
  Screen() {
    if (!x.ok()) return;
    dpy = std::make_unique<os::XDisplay>(x.display());
    pb = std::make_unique<os::DevicePixelBuffer>(*dpy, "", os::MonitorInfo(*dpy).rcMonitor, true);
  }
};

Screen& screen() {
  // One server and buffer shared by all four benchmarks, started on first use.
  static Screen s;
  return s;
}

void grab(benchmark::State& state, const rfb::Rect& r) {
  Screen& s = screen();
  if (!s.pb) return state.SkipWithError("no Xvfb");
  rfb::Region region(r);
  for (auto _ : state)
    s.pb->grabRegion(region);
  // Bytes count 4 per pixel: 1280 * 800 * 4 = 4,096,000 for the full screen and 64 * 64 * 4 =
  // 16,384 for the dirty rectangle.
  state.SetBytesProcessed(state.iterations() * r.area() * 4);
}

void getImage(benchmark::State& state, const rfb::Rect& r) {
  Screen& s = screen();
  if (!s.pb) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    // Each pass allocates and frees its image, so that cost is part of the baseline.
    XImage* img = XGetImage(s.dpy->get(), s.dpy->root(), r.x1, r.y1, r.width(), r.height(),
                            AllPlanes, ZPixmap);
    XDestroyImage(img);
  }
  state.SetBytesProcessed(state.iterations() * r.area() * 4);
}

// Corners are x1, y1, x2, y2: the dirty rectangle spans 600..664 by 300..364, 64 pixels each way.
const rfb::Rect full(0, 0, 1280, 800), dirty(600, 300, 664, 364);

void BM_GrabFullScreen(benchmark::State& state) {
  grab(state, full);
}
void BM_GrabDirtyRect(benchmark::State& state) {
  grab(state, dirty);
}
void BM_XGetImageFullScreen(benchmark::State& state) {
  getImage(state, full);
}
void BM_XGetImageDirtyRect(benchmark::State& state) {
  getImage(state, dirty);
}

BENCHMARK(BM_GrabFullScreen);
BENCHMARK(BM_GrabDirtyRect);
BENCHMARK(BM_XGetImageFullScreen);
BENCHMARK(BM_XGetImageDirtyRect);

}  // namespace
