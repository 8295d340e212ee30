// UTF-8 validation throughput. Goal: at least 500 MB/s on ASCII text.

#include <plat/utf8.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_IsValidUtf8Ascii(benchmark::State& state) {
  // Text of range(0) bytes of 'a' with a space every 61 bytes from index 0; for 64 bytes that puts
  // spaces at 0 and 61, still all ASCII.
  std::string text(state.range(0), 'a');
  for (size_t i = 0; i < text.size(); i += 61)
    text[i] = ' ';
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::isValidUtf8(text.data(), text.data() + text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_IsValidUtf8Ascii)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_IsValidUtf8NulTerminated(benchmark::State& state) {
  std::string text(state.range(0), 'a');
  // The NUL-terminated form must find the end itself; at 1 MiB it compares with the range form
  // above.
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::isValidUtf8(text.c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_IsValidUtf8NulTerminated)->Arg(1 << 20);

void BM_IsValidUtf8Mixed(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0)))
    text += "caf\xC3\xA9 \xE2\x82\xAC text ";
  for (auto _ : state)
    benchmark::DoNotOptimize(plat::isValidUtf8(text.data(), text.data() + text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_IsValidUtf8Mixed)->Arg(1 << 20);

}  // namespace
