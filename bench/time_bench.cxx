// The monotonic clock is read on every timer operation and event-loop turn: it must stay cheap
// (about 30 ns or less) and never allocate.

#include <plat/time.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

// Counts every allocation of the program, to show that the clock makes none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

static void BM_monotonicNow(benchmark::State& state) {
  plat::monotonicNow();  // the first reading sets the origin
  const long before = gAllocations.load();
  bool passed;
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::monotonicNow(0, &passed));
  const long allocations = gAllocations.load() - before;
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
