// The time from a cloud connector's start to its connected io::Io, end to end on loopback in a
// network namespace against the cloud stand-in and its stand-in viewer (root only; setting up
// each road is not counted). Goals: below 1 s peer to peer (STUN, the broker, the checks, SCTP),
// below 1.5 s when the viewer makes no peer-to-peer offer and the data relay takes over.

#include <hosted/native/tests/CloudRoad.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

void BM_CloudConnect(benchmark::State& state, const char* viewerMode) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root for a network namespace");
    return;
  }
  for (auto _ : state) {
    hosted::test::Road road;
    road.viewerMode = viewerMode;
    road.rfb = false;
    hosted::test::Result r = hosted::test::driveRoad(road, {});
    if (!r.outcome.error.empty() || !r.outcome.done) {
      state.SkipWithError(r.outcome.error.c_str());
      break;
    }
    state.SetIterationTime(r.connectSecs);
  }
}

BENCHMARK_CAPTURE(BM_CloudConnect, PeerToPeer, "p2p")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CloudConnect, RelayFallback, "relay")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
