// JSON throughput on a document of about 1 MB: reading it into values and writing it back.

#include <plat/JsonReader.h>
#include <rdr/OutStream.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// An array of records like those of the cloud services: names, ids, flags and short lists.
std::string document(size_t size) {
  std::mt19937 rng(11);
  std::string d = "[";
  for (int i = 0; d.size() < size; ++i) {
    if (i) d += ",";
    d += "\n  {\n    \"id\":" + std::to_string(rng()) + ",\n    \"name\":\"Device " +
         std::to_string(i) +
         " caf\xC3\xA9 \\\"main\\\"\",\n    \"online\":" + (rng() % 2 ? "true" : "false") +
         ",\n    \"tags\":[\n      \"office\",\n      " + "\"floor-" + std::to_string(rng() % 9) +
         "\"\n    ],\n    \"owner\":null\n  }";
  }
  return d + "\n]";
}

void BM_JsonRead(benchmark::State& state) {
  std::string text = document(1 << 20);
  for (auto _ : state) {
    plat::JsonTextReader reader(text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(reader.readDocument().get());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  std::string text = document(1 << 20);
  plat::JsonTextReader reader(text.data(), static_cast<int>(text.size()));
  plat::JsonPtr value = reader.readDocument();
  rdr::MemOutStream out;  // kept across runs: the writer is measured, not the allocator
  for (auto _ : state) {
    out.clear();
    rdr::TextWriter w(&out);
    value->write(w, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

}  // namespace
