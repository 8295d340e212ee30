// The RFB server's update pipeline on a 1920x1080 desktop over in-memory connections:
// - Fanout/N: one desktop change reaching N viewers (ZRLE): the comparison runs once for all of
//   them, so the time grows by the encoding alone; Compare alone is the shared part.
// - Latency: from the desktop's report of a change to the first encoded byte written to a
//   waiting viewer.
// - SetEncodings/L: one SetEncodings of the most entries a message carries (65535), from its
//   bytes to the connection's choice, with the log at level L (10: status, as deployed; 30:
//   the list is printed).

#include <svr/tests/TestViewer.h>

#include <rfb/PixelBufferComparer.h>

#include <os/AppInfo.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using svr::testing::FakeDesktop;
using svr::testing::NoneProtoFactory;
using svr::testing::Viewer;

const rfb::Rect kFrame(0, 0, 1920, 1080);
const rfb::Rect kChange(600, 300, 856, 556);  // a 256 x 256 window redrawn

struct Bench {
  explicit Bench(int viewers) {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    desktop.pb.fillRect(kFrame, 0x00304050);
    for (int i = 0; i < viewers; ++i) {
      auto v = std::make_unique<Viewer>(*server);
      v->handshake();
      v->setEncodings({rfb::encodingZRLE});
      v->requestUpdate(kFrame, false);
      v->take();
      list.push_back(std::move(v));
    }
  }
  ~Bench() {
    list.clear();
    server.reset();
    Viewer::pump();
  }
  void requestAll() {
    for (auto& v : list)
      v->requestUpdate(kFrame, true);
  }

  plat::TimerManager timers;
  FakeDesktop desktop{kFrame};
  std::unique_ptr<svr::SServerRfb> server = std::make_unique<svr::SServerRfb>("bench", &desktop);
  NoneProtoFactory protocol{"d"};
  std::vector<std::unique_ptr<Viewer>> list;
};

void BM_Fanout(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  uint32_t colour = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.requestAll();
    state.ResumeTiming();
    b.desktop.fill(kChange, ++colour * 0x010305);
    state.PauseTiming();
    Viewer::pump();
    for (auto& v : b.list)
      bytes += static_cast<int64_t>(v->take().size());
    state.ResumeTiming();
  }
  state.counters["bytes_per_viewer"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fanout)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The shared part alone: one comparison of the changed window.
void BM_Compare(benchmark::State& state) {
  FakeDesktop desktop{kFrame};
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&desktop.pb);
  rfb::UpdateInfo first;
  first.changed = rfb::Region(kFrame);
  comparer.compare(first);
  uint32_t colour = 0;
  for (auto _ : state) {
    desktop.pb.fillRect(kChange, ++colour * 0x010305);
    rfb::UpdateInfo u;
    u.changed = rfb::Region(kChange);
    comparer.compare(u);
    benchmark::DoNotOptimize(u.changed.isEmpty());
  }
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMicrosecond);

// From the desktop's report to the first encoded byte: the update is written inside the
// report, so the time of the report up to the viewer's first byte is the latency.
void BM_Latency(benchmark::State& state) {
  Bench b(1);
  uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.requestAll();
    b.desktop.pb.fillRect(rfb::Rect(10, 10, 42, 42), ++colour * 0x010305);
    rfb::UpdateInfo u;
    u.changed = rfb::Region(rfb::Rect(10, 10, 42, 42));
    state.ResumeTiming();
    b.server->updateChanged(u);
    state.PauseTiming();
    Viewer::pump();
    if (b.list[0]->take().empty()) state.SkipWithError("nothing written");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Latency)->Unit(benchmark::kMicrosecond);

class DropDest : public plat::LogDest {
 public:
  DropDest() : LogDest("drop") {}
  void write(int, const char*, const char* text) override { benchmark::DoNotOptimize(text); }
};

void BM_SetEncodings(benchmark::State& state) {
  static DropDest* dest = new DropDest;
  benchmark::DoNotOptimize(dest);
  plat::logSetupComplete();
  plat::applyLogParameter(state.range(0) == 10 ? "*:drop:10" : "*:drop:30");
  Bench b(1);
  std::vector<int32_t> list(65535);
  for (size_t i = 0; i < list.size(); ++i)
    list[i] = static_cast<int32_t>(i % 50) - 25;
  for (auto _ : state) {
    b.list[0]->setEncodings(list);
    Viewer::pump();
  }
  plat::applyLogParameter("");
}
BENCHMARK(BM_SetEncodings)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
