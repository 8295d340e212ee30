// Translation look-ups per second: the process index from one and from several threads, a
// thread's own index, plural look-ups; and the formatting that follows a look-up.

#include <loc/Format.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <loc/TimeString.h>
#include <loc/Util.h>

#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// The benchmarks cycle through these eight keys in order.
const char* const kKeys[] = {"plat_usage_label",  "loc_time_yesterday",   "plat_run_with_help",
                             "loc_param_locale",  "plat_string_too_long", "loc_time_tomorrow",
                             "plat_bad_argument", "plat_param_logdir"};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The keys whose texts take arguments.
bool isRaw(const char* key) {
  // Among kKeys, only "plat_bad_argument" contains "argument".
  return std::strstr(key, "argument") != nullptr;
}

void setUp() {
  // The lambda runs once for the process, even when four threads call setUp, because the
  // initialisation of a function-local static is serialised.
  static const bool done = [] {
    plat::logSetupComplete();
    plat::applyLogParameter("");
    // "de" becomes the process locale, which BM_Translate uses.
    plat::params::locale.setFromString("de", 10);
    loc::Localize::instance()->init({});
    // Each key is used once as it is meant to be, so later look-ups only read.
    for (const char* key : kKeys)
      loc::translate(key, nullptr, 0, isRaw(key));
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

void BM_Translate(benchmark::State& state) {
  setUp();
  int i = 0;
  for (auto _ : state) {
    // i++ % kKeyCount visits keys 0 to 7 and then starts again at 0.
    const char* key = kKeys[i++ % kKeyCount];
    benchmark::DoNotOptimize(loc::translate(key, nullptr, 0, isRaw(key)));
  }
  state.SetItemsProcessed(state.iterations());
}
// With Threads(4), four threads look up keys in the shared index at the same time.
BENCHMARK(BM_Translate)->Threads(1)->Threads(4);

void BM_TranslateInThreadLocale(benchmark::State& state) {
  setUp();
  // Only this thread uses "fr" while the setter lives, so the thread's own index is measured.
  loc::LocaleSetter setter("fr");
  int i = 0;
  for (auto _ : state) {
    const char* key = kKeys[i++ % kKeyCount];
    benchmark::DoNotOptimize(loc::translate(key, nullptr, 0, isRaw(key)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslateInThreadLocale);

void BM_Plural(benchmark::State& state) {
  setUp();
  unsigned n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(loc::Localize::instance()->plural("loc_period_minute", n++ % 5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Plural);

void BM_FormatArgs(benchmark::State& state) {
  setUp();
  // The text is translated once, outside the loop, so only formatting is timed.
  const char* text = loc::translate("plat_bad_argument", nullptr, 0, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(loc::formatText(text, "-Frobnicate"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatArgs);

void BM_ByteSizeString(benchmark::State& state) {
  setUp();
  // The size starts at 1536 and rises by one each time, so successive calls never format the same
  // number.
  uint64_t size = 1536;
  for (auto _ : state)
    benchmark::DoNotOptimize(loc::byteSizeString(size++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ByteSizeString);

void BM_CompareStrings(benchmark::State& state) {
  setUp();
  loc::LocaleSetter setter("de");
  for (auto _ : state)
    benchmark::DoNotOptimize(loc::compareStrings("Datei 10.txt", "Datei 9.txt"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareStrings);

}  // namespace
