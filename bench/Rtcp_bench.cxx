// Reading one generic NACK as large as a datagram allows, its entries in descending order (each
// one older than the numbers read before it): 10,000 and 16,000 entries (about 40 and 64 KB)
// naming 17 lost numbers each, and 16,000 entries one number apart naming one each. The host
// reads it on its main loop, so the time is how long one viewer's packet can hold that loop.

#include <rtp/RtpPacket.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> descendingNack(int entries, uint16_t blp) {
  std::vector<uint8_t> pkt = {
      0x81, 205, uint8_t((entries + 2) >> 8), uint8_t(entries + 2), 0, 0, 0, 1, 0, 0, 0, 2};
  for (int i = 0; i < entries; ++i) {
    const uint16_t pid = uint16_t(60000 - (blp ? 17 : 1) * i);
    pkt.insert(pkt.end(), {uint8_t(pid >> 8), uint8_t(pid), uint8_t(blp >> 8), uint8_t(blp)});
  }
  return pkt;
}

void BM_ReadDescendingNack(benchmark::State& state) {
  const std::vector<uint8_t> pkt =
      descendingNack(static_cast<int>(state.range(0)), static_cast<uint16_t>(state.range(1)));
  rtp::RtcpReader reader;  // reused, as the peer connection does
  for (auto _ : state) {
    if (!reader.parse(pkt.data(), static_cast<int>(pkt.size())))
      state.SkipWithError("not complete");
    benchmark::DoNotOptimize(reader[0].nackSequences.data());
  }
  state.counters["bytes"] = static_cast<double>(pkt.size());
  state.counters["lost"] = static_cast<double>(reader[0].nackSequences.size());
}
BENCHMARK(BM_ReadDescendingNack)
    ->ArgNames({"entries", "blp"})
    ->Args({10000, 0xffff})
    ->Args({16000, 0xffff})
    ->Args({16000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
