// Decoding a flat map of 20,000 keys (about 180 KB in BED, a cloud answer's size limit allows
// megabytes) beside a JSON object of the same keys and values: the two readers of the cloud's
// answers should cost about the same per key.

#include <hosted/Bed.h>
#include <plat/JsonReader.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kKeys = 20000;

std::string key(int i) {
  return "device-" + std::to_string(i);
}

void BM_BedMapDecode(benchmark::State& state) {
  hosted::BedMap map;
  for (int i = 0; i < kKeys; ++i)
    map.entries.push_back(
        hosted::BedMap::Entry{plat::String(key(i).c_str()), hosted::BedPtr(new hosted::BedInt(i))});
  plat::MBuf<unsigned char> bytes;
  hosted::bedEncode(map, bytes);
  for (auto _ : state) {
    hosted::BedReader reader(bytes.buf, bytes.size);
    benchmark::DoNotOptimize(reader.read().get());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size);
  state.counters["bytes"] = bytes.size;
}
BENCHMARK(BM_BedMapDecode)->Unit(benchmark::kMillisecond);

void BM_JsonObjectDecode(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i)
    text += (i ? ",\"" : "\"") + key(i) + "\":" + std::to_string(i);
  text += "}";
  for (auto _ : state) {
    plat::JsonTextReader reader(text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(reader.readDocument().get());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JsonObjectDecode)->Unit(benchmark::kMillisecond);

}  // namespace
