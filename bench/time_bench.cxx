// The monotonic clock is read on every timer operation and event-loop turn: it must stay cheap
// (about 30 ns or less) and never allocate.

#include <plat/time.h>

#include "CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

static void BM_monotonicNow(benchmark::State& state) {
  plat::monotonicNow();  // the first reading sets the origin
  const long before = bench::allocations.load();
  bool passed;
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::monotonicNow(0, &passed));
  const long allocations = bench::allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations) state.SkipWithError("monotonicNow allocated");
}
BENCHMARK(BM_monotonicNow);

// The system call it is built on, for comparison.
static void BM_clockGettimeMonotonic(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_clockGettimeMonotonic);

static void BM_getSystemTime(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::getSystemTime());
}
BENCHMARK(BM_getSystemTime);
