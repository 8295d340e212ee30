// The agent's capture cores under Xvfb (1280x800x24), side by side: the event-driven core
// (XDamage, CaptureMethod 0) and the polling core (CaptureMethod 1). Latency: from drawing a
// rectangle to its new pixels lying in the pixel buffer that the server reads (after the grab the
// server proxy makes), with p50 and p95 over the iterations. Idle: the agent's CPU time per
// second of wall time while a viewer keeps asking for updates and nothing changes.

#include <svr/SDesktop.h>
#include <svr/SDisplay.h>

#include <io/FdManager.h>
#include <os/tests/Xvfb.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/time.h>
#include <rfb/PixelBuffer.h>
#include <rfb/Region.h>
#include <rfb/UpdateTracker.h>

#include <benchmark/benchmark.h>
// After Google Benchmark, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What the agent's server proxy does with an update: grabs its pixels, then asks again.
class Server : public svr::SServer {
 public:
  void setPixelBuffer(const rfb::PixelBuffer* p) override { pb = p; }
  void setColourMapEntries(int, int) override {}
  void serverCutText(rfb::WireText) override {}
  void bell() override {}
  bool wantsUpdate() override { return true; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void updateChanged(const rfb::UpdateInfo& update) override {
    if (pb && !update.isEmpty()) pb->grabRegion(update.changed.united(update.copied));
    updates++;
    again = true;
  }
  void setCursorImage(const rfb::Cursor*) override {}
  void setCursorPos(rfb::Point) override {}
  void setDesktopName(const char*) override {}
  void localInput() override {}
  void setBlankRegion(const rfb::Region&) override {}

  uint32_t pixel(rfb::Point p) const {
    int stride;
    uint32_t v;
    std::memcpy(&v, pb->getPixelsR(rfb::Rect(p.x, p.y, p.x + 1, p.y + 1), &stride), 4);
    return v & 0xffffff;
  }

  const rfb::PixelBuffer* pb = nullptr;
  long updates = 0;
  bool again = false;
};

class Owner : public svr::SDisplayCallback {
 public:
  void monitorsUpdated(const os::MonitorDescList&, const char*, const char*) override {}
  void quit() override {}
  void ctrlAltDelPressed(svr::SKeyboard*) override {}
};

struct Rig {
  os::testing::Xvfb x{"-screen", "0", "1280x800x24"};
  io::FdManager manager;
  Server server;
  Owner owner;
  std::unique_ptr<svr::SDisplay> display;
  std::unique_ptr<os::XDisplay> dpy;

  explicit Rig(const char* captureMethod) {
    if (!x.ok()) return;
    plat::Configuration::global()->get("CaptureMethod")->setFromString(captureMethod, 10);
    dpy = std::make_unique<os::XDisplay>(x.display());
    display = std::make_unique<svr::SDisplay>(&owner, nullptr, true, x.display());
    display->desktopSwitched();
    display->start(&server);
    display->fbUpdateRequest();
  }
  ~Rig() {
    if (display) display->stop();
  }
  // One loop step; asks again after every update, as a viewer does.
  void step(int ms) {
    manager.getMessage(nullptr, ms);
    if (server.again) {
      server.again = false;
      display->fbUpdateRequest();
    }
  }
};

int64_t cpuTicks() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto ticks = [](const timeval& t) { return t.tv_sec * 10000000LL + t.tv_usec * 10LL; };
  return ticks(u.ru_utime) + ticks(u.ru_stime);
}

void latency(benchmark::State& state, const char* captureMethod) {
  Rig rig(captureMethod);
  if (!rig.display) return state.SkipWithError("no Xvfb");
  Display* d = rig.dpy->get();
  GC gc = XCreateGC(d, rig.dpy->root(), 0, nullptr);
  // Until the first full frame is in.
  for (int i = 0; i < 200 && rig.server.updates < 2; i++)
    rig.step(10);
  std::vector<double> ms;
  uint32_t colour = 0x102030;
  const rfb::Point probe(700, 420);
  for (auto _ : state) {
    colour = (colour + 0x050709) & 0xffffff;
    XSetForeground(d, gc, colour);
    int64_t t0 = plat::monotonicNow();
    XFillRectangle(d, rig.dpy->root(), gc, 640, 400, 120, 40);
    XFlush(d);
    int64_t end = t0 + 2 * plat::kTicksPerSecond;
    while (rig.server.pixel(probe) != colour && plat::monotonicNow() < end)
      rig.step(1);
    double elapsed = double(plat::monotonicNow() - t0) / plat::kTicksPerMs;
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
  }
  XFreeGC(d, gc);
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void idle(benchmark::State& state, const char* captureMethod) {
  Rig rig(captureMethod);
  if (!rig.display) return state.SkipWithError("no Xvfb");
  for (int i = 0; i < 200 && rig.server.updates < 2; i++)
    rig.step(10);
  for (auto _ : state) {
    int64_t wall = plat::monotonicNow(), cpu = cpuTicks();
    int64_t end = wall + 2 * plat::kTicksPerSecond;
    while (plat::monotonicNow() < end)
      rig.step(10);
    state.counters["cpu_pct"] =
        100.0 * double(cpuTicks() - cpu) / double(plat::monotonicNow() - wall);
  }
}

void BM_LatencyDamageCore(benchmark::State& state) {
  latency(state, "0");
}
void BM_LatencyPollingCore(benchmark::State& state) {
  latency(state, "1");
}
void BM_IdleDamageCore(benchmark::State& state) {
  idle(state, "0");
}
void BM_IdlePollingCore(benchmark::State& state) {
  idle(state, "1");
}

BENCHMARK(BM_LatencyDamageCore)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyPollingCore)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDamageCore)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePollingCore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
