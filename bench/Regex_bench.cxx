// Regular-expression throughput on a 1 MB text: the branding reader's replace-all of every
// character outside the ASCII letters and digits, and a search that finds nothing.

#include <plat/DString.h>
#include <plat/Regex.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Words of letters and digits separated by blanks and punctuation, with some accented
// letters: roughly one match in six bytes.
std::string mixedText(size_t size) {
  static const char* const pieces[] = {"Acme", "Support",     "GmbH", "2024", " ",  ". ",
                                       "-",    "S\xC3\xA0rl", "(",    ")",    "co", "_"};
  std::mt19937 rng(7);
  std::string t;
  while (t.size() < size)
    t += pieces[rng() % std::size(pieces)];
  return t;
}

void BM_ReplaceAllNonAlnum(benchmark::State& state) {
  std::string text = mixedText(1 << 20);
  plat::Regex re("[^A-Za-z0-9]");
  for (auto _ : state) {
    plat::DString out;
    re.replaceAll(text.c_str(), "_", out);
    benchmark::DoNotOptimize(out.c_str());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReplaceAllNonAlnum)->Unit(benchmark::kMillisecond);

void BM_ContainsNoMatch(benchmark::State& state) {
  std::string text = mixedText(1 << 20);
  plat::Regex re(";\\s*(\\w+(?:[-_]\\w+)?)\\)");
  for (auto _ : state)
    benchmark::DoNotOptimize(re.contains(text.c_str()));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ContainsNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
