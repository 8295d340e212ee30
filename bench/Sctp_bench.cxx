// The per-acknowledgement costs of the SCTP layer: the BBR model's onAck (at most about 0.5 us
// and no allocation), processing a SACK with 1 to 100 gap blocks (parse, delta walk, marks;
// below 50 us at 100), and a range set of 10k ranges under random inserts and removals.

#include <io/BbrModel.h>
#include <io/SctpPacket.h>
#include <io/testing/LossyLink.h>

#include "CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times here are in units where one millisecond is 10'000, so 50 * kMs is a 50 ms round trip.
constexpr int64_t kMs = 10'000;

// The sender takes every byte offered and reports 1 MiB queued, so the model never runs short of
// data. Its in-flight figure is 100 packets of 1172 bytes and never changes, so priorInFlight
// stays 117200.
struct QuietSender : io::BbrCallback {
  int32_t sendPackets(int64_t, int32_t maxBytes) override { return maxBytes; }
  int32_t getMaxPacketSize() override { return 1172; }
  int32_t getBytesInFlight() override { return inFlight; }
  int32_t getBytesQueued() override { return 1 << 20; }
  int32_t getBytesToRetransmit() override { return 0; }
  int32_t getPacketsInFlight() override { return inFlight / 1172; }
  void log(int32_t, const char*, ...) override {}
  int32_t inFlight = 100 * 1172;
};

void BbrOnAck(benchmark::State& state) {
  io::testing::SimClock sim;
  QuietSender sender;
  io::BbrModel model(&sender);
  model.init(50 * kMs, -1);
  // A ring of sent packets, acknowledged one round trip later.
  constexpr int kRing = 256;
  // The ring is filled before timing, with packets sent 2000 units apart, so each slot the loop
  // acknowledges already holds a sent packet.
  std::vector<io::BbrPacketState> sent(kRing);
  int64_t now = sim.now();
  for (int i = 0; i < kRing; ++i) {
    now += 2000;
    model.onPacketSent(sent[i], now, 1172);
  }
  // Only allocations made during the timed loop are counted, taken as a difference of the shared
  // counter.
  long before = bench::allocations.load();
  int i = 0;
  for (auto _ : state) {
    now += 2000;
    io::BbrAck ack;
    ack.now = now;
    ack.packet = &sent[i];
    ack.ackedBytes = 1172;
    ack.priorInFlight = sender.inFlight;
    // The RTT varies across eight values, from 50 ms up to 50 ms + 700 units, as i & 7 cycles.
    ack.rtt = 50 * kMs + (i & 7) * 100;
    model.onAck(ack);
    // The acknowledged slot is sent again at once, so the ring never empties.
    model.onPacketSent(sent[i], now, 1172);
    i = (i + 1) % kRing;
  }
  long allocations = bench::allocations.load() - before;
  state.counters["allocations"] = double(allocations);
  if (allocations) state.SkipWithError("onAck allocated");
}
BENCHMARK(BbrOnAck);

// A SACK chunk acknowledging everything below ack and blocks gap ranges above it.
std::vector<uint8_t> sackChunk(uint32_t ack, int blocks, int shift) {
  plat::RangeList ranges;
  for (int b = 0; b < blocks; ++b) {
    // Block b covers [ack + 2 + 20b + shift, +10). For example, b = 0 with shift 3 gives
    // ack+5..ack+15, so the two chunks differ at each block's edges.
    uint32_t start = ack + 2 + uint32_t(b) * 20 + uint32_t(shift);
    ranges.pushBack({start, start + 10});
  }
  // The buffer allows 16 bytes, plus 4 per block, plus 16 more; it is cut to the written length.
  std::vector<uint8_t> buf(16 + 4 * blocks + 16);
  io::SctpPacketWriter w(buf.data(), static_cast<int>(buf.size()));
  w.writeSackChunk(ack, 100000, ranges, blocks);
  buf.resize(w.length());
  return buf;
}

void SackProcessing(benchmark::State& state) {
  int blocks = static_cast<int>(state.range(0));
  uint32_t ack = 0xfffff000u;
  std::vector<uint8_t> previousChunk = sackChunk(ack, blocks, 0);
  std::vector<uint8_t> newChunk = sackChunk(ack, blocks, 3);
  plat::RangeList previous, current;
  uint32_t gotAck = 0, arwnd = 0;
  // The earlier SACK is parsed once, outside the timed loop; each iteration parses only the new
  // chunk and walks the difference.
  io::parseSackChunk(io::Packet{int(previousChunk.size()), previousChunk.data()}, gotAck, arwnd,
                     previous);
  // The walk ends 20 past where one more block would start, beyond the last block even with shift
  // 3.
  uint32_t end = ack + 2 + uint32_t(blocks) * 20 + 20;
  for (auto _ : state) {
    io::parseSackChunk(io::Packet{int(newChunk.size()), newChunk.data()}, gotAck, arwnd, current);
    plat::RangeSet retransmit;
    int acked = 0;
    for (io::SackDeltaIterator it(previous, current, ack + 1, end, current.back().end - 1);
         !it.done(); it.next()) {
      if (it.acked())
        ++acked;
      else
        retransmit.insert(it.tsn(), it.tsn() + 1);
    }
    benchmark::DoNotOptimize(acked);
    benchmark::DoNotOptimize(retransmit.count());
  }
}
BENCHMARK(SackProcessing)->Arg(1)->Arg(10)->Arg(100);

void RangeSet10k(benchmark::State& state) {
  plat::RangeSet set;
  for (uint32_t i = 0; i < 10000; ++i)
    set.insert(i * 4, i * 4 + 2);
  // The xorshift64 state has a fixed seed, so every run makes the same sequence.
  uint64_t x = 88172645463325252ull;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // n falls in [0, 40000), which spans the initial ranges at 0..39998.
    uint32_t n = static_cast<uint32_t>(x % 40000);
    // Bit 40 picks between insert and remove, and bit 50 makes the inserted range 1 or 2 long.
    if (x & (1ull << 40))
      set.insert(n, n + 1 + static_cast<uint32_t>((x >> 50) & 1));
    else
      set.remove(n);
  }
  state.counters["ranges"] = double(set.size());
}
BENCHMARK(RangeSet10k);

}  // namespace
