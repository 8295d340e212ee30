// The agent's capture cores under Xvfb (1280x800x24), side by side: the event-driven core
// (XDamage, CaptureMethod 0) and the polling core (CaptureMethod 1). Latency: from drawing a
// rectangle to its new pixels lying in the pixel buffer that the server reads (after the grab the
// server proxy makes), with p50 and p95 over the iterations. Idle: the agent's CPU time per
// second of wall time while a viewer keeps asking for updates and nothing changes, and
// the X server's, where the polling core's grabs run.

#include <svr/agent/SDisplay.h>
#include <svr/agent/tests/RecordingOwner.h>
#include <svr/agent/tests/RecordingServer.h>

#include <io/FdManager.h>
#include <os/linux/XDisplay.h>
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

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What the agent's server proxy does with an update: grabs its pixels, then asks again.
class Server : public svr::testing::RecordingServer {
 public:
  void updateChanged(const rfb::UpdateInfo& update) override {
    if (pb && !update.isEmpty()) pb->grabRegion(update.changed.united(update.copied));
    updateCount++;
    again = true;
  }

  uint32_t pixel(rfb::Point p) const {
    int stride;
    uint32_t v;
    std::memcpy(&v, pb->getPixelsR(rfb::Rect(p.x, p.y, p.x + 1, p.y + 1), &stride), 4);
    return v & 0xffffff;
  }

  long updateCount = 0;
  bool again = false;
};

struct Rig {
  os::testing::Xvfb x{"-screen", "0", "1280x800x24"};
  io::FdManager manager;
  Server server;
  svr::testing::RecordingOwner owner;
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

// CPU time of our Xvfb child (where the polling core's grabs run), in 100-ns ticks.
int64_t xserverTicks() {
  int64_t total = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    char path[300], comm[64];
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    int pid, ppid;
    unsigned long utime, stime;
    if (fscanf(f, "%d (%63[^)]) %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &pid, comm,
               &ppid, &utime, &stime) == 5 &&
        ppid == getpid() && strcmp(comm, "Xvfb") == 0)
      total += int64_t(utime + stime) * plat::kTicksPerSecond / sysconf(_SC_CLK_TCK);
    fclose(f);
  }
  if (proc) closedir(proc);
  return total;
}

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
  for (int i = 0; i < 200 && rig.server.updateCount < 2; i++)
    rig.step(10);
  std::vector<double> ms;
  uint32_t colour = 0x102030;
  const rfb::Point probe(700, 420);
  int phase = 0;
  for (auto _ : state) {
    // Changes come at any moment, not just after an update: spread them over a poll interval.
    state.PauseTiming();
    phase = (phase + 17) % 50;
    int64_t until = plat::monotonicNow() + phase * plat::kTicksPerMs;
    while (plat::monotonicNow() < until)
      rig.step(1);
    state.ResumeTiming();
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
  for (int i = 0; i < 200 && rig.server.updateCount < 2; i++)
    rig.step(10);
  for (auto _ : state) {
    int64_t wall = plat::monotonicNow(), cpu = cpuTicks(), xserver = xserverTicks();
    int64_t end = wall + 5 * plat::kTicksPerSecond;
    while (plat::monotonicNow() < end)
      rig.step(100);
    double elapsed = double(plat::monotonicNow() - wall);
    state.counters["cpu_pct"] = 100.0 * double(cpuTicks() - cpu) / elapsed;
    state.counters["xserver_cpu_pct"] = 100.0 * double(xserverTicks() - xserver) / elapsed;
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
