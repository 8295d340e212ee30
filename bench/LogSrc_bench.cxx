// The cost of a log call: disabled (the level check alone) and enabled into a destination that
// drops the text, plain and needing escapes.

#include <plat/LogSrc.h>

#include <benchmark/benchmark.h>

namespace {

// The source is named "Bench", the name that the settings below refer to.
plat::LogSrc benchLog("Bench");

class DropDest : public plat::LogDest {
 public:
  DropDest() : LogDest("drop") {}
  void write(int, const char*, const char* text) override { benchmark::DoNotOptimize(text); }
};

void configure(const char* setting) {
  // The destination is created once and never deleted. It stays registered as "drop" for all four
  // benchmarks.
  static DropDest* dest = new DropDest;
  benchmark::DoNotOptimize(dest);
  plat::logSetupComplete();
  plat::applyLogParameter(setting);
}

void BM_DisabledDebug(benchmark::State& state) {
  // Level 10 here against 100 in BM_EnabledPlain separates the disabled debug call from the
  // enabled one, which is otherwise identical.
  configure("Bench:drop:10");
  int i = 0;
  for (auto _ : state)
    benchLog.debug("value %d of %s", i++, "something");
}
BENCHMARK(BM_DisabledDebug);

void BM_DisabledNoDestination(benchmark::State& state) {
  // An empty setting leaves no destination, so even an error call is dropped.
  configure("");
  int i = 0;
  for (auto _ : state)
    benchLog.error("value %d", i++);
}
BENCHMARK(BM_DisabledNoDestination);

void BM_EnabledPlain(benchmark::State& state) {
  configure("Bench:drop:100");
  int i = 0;
  for (auto _ : state)
    benchLog.debug("value %d of %s", i++, "something");
}
BENCHMARK(BM_EnabledPlain);

void BM_EnabledEscaped(benchmark::State& state) {
  configure("Bench:drop:100");
  int i = 0;
  // The tab and tildes are the text that needs escapes, compared with BM_EnabledPlain.
  for (auto _ : state)
    benchLog.debug("value %d\tof ~%s~", i++, "something");
}
BENCHMARK(BM_EnabledEscaped);

}  // namespace
