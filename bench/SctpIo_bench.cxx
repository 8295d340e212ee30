// Goodput of an SCTP association (one direction, the pattern checked on arrival):
// - over the in-memory link without loss, in simulated time, so the figure is the CPU cost of
//   both ends on one core (goal: at least 100 MB/s);
// - over real UDP sockets on loopback (goal: at least 50 MB/s);
// - over an emulated 20 Mbit/s, 50 ms link with 0, 1 and 3 % loss, in simulated time, as a
//   share of the bottleneck (goal: 90, 85 and 70 %).

#include <io/FdManager.h>
#include <io/SctpIo.h>
#include <io/UdpDgram.h>
#include <io/testing/SctpPair.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr int64_t kMs = 10'000;
constexpr int64_t kSecond = 10'000'000;

void SctpGoodputMemLink(benchmark::State& state) {
  constexpr int64_t kBytes = 50'000'000;
  for (auto _ : state) {
    io::testing::SimClock sim;
    io::testing::LinkConfig link;
    link.delay = 1 * kMs;
    io::testing::SctpPair pair(link, link);
    pair.open();
    sim.runUntil([&] { return pair.established(); }, 10 * kSecond);
    pair.a.send(kBytes);
    sim.runUntil([&] { return pair.b.received == kBytes; }, 3600 * kSecond);
    if (pair.b.received != kBytes || pair.b.corrupt) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(SctpGoodputMemLink)->Unit(benchmark::kMillisecond)->UseRealTime();

void SctpGoodputLoopbackUdp(benchmark::State& state) {
  constexpr int64_t kBytes = 100'000'000;
  for (auto _ : state) {
    io::FdManager manager;
    io::UdpDgram udpA{io::IpInfo(0, true, AF_INET)};
    io::UdpDgram udpB{io::IpInfo(0, true, AF_INET)};
    udpA.connect(io::IpInfo(udpB.socket, true));
    udpB.connect(io::IpInfo(udpA.socket, true));
    {
      plat::SharedPtr<io::DgramSwitch> switchA(new io::DgramPortSwitch(&udpA));
      plat::SharedPtr<io::DgramSwitch> switchB(new io::DgramPortSwitch(&udpB));
      io::testing::SctpEnd a;
      io::testing::SctpEnd b;
      for (auto [end, sw] : {std::pair{&a, &switchA}, std::pair{&b, &switchB}}) {
        end->io = new io::SctpIo(9899, 9899);
        end->io->connect(*sw, nullptr);
        end->io->setHandler(end, true);
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      auto runUntil = [&](auto done) {
        while (!done() && std::chrono::steady_clock::now() < deadline)
          manager.getMessage(nullptr, 10);
      };
      runUntil([&] { return a.writable && b.writable; });
      a.send(kBytes);
      runUntil([&] { return b.received == kBytes; });
      if (b.received != kBytes || b.corrupt) state.SkipWithError("transfer failed");
      io::SctpIo::abandonAll();
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(SctpGoodputLoopbackUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 20 Mbit/s, 25 ms each way, a queue of two bandwidth-delay products; loss in per mille.
void SctpShareOfBottleneck(benchmark::State& state) {
  constexpr int64_t kRate = 2'500'000;
  constexpr int64_t kRun = 60 * kSecond;
  double share = 0;
  for (auto _ : state) {
    io::testing::SimClock sim;
    io::testing::LinkConfig forward;
    forward.rate = kRate;
    forward.delay = 25 * kMs;
    forward.queueBytes = 250'000;
    forward.loss = state.range(0) / 1000.0;
    io::testing::LinkConfig back = forward;
    back.rate = 0;
    io::testing::SctpPair pair(forward, back);
    pair.open();
    sim.runUntil([&] { return pair.established(); }, 10 * kSecond);
    pair.a.send(int64_t(1) << 40);
    sim.runFor(kRun);
    share = double(pair.b.received) / double(kRate * kRun / kSecond);
    if (pair.b.corrupt) state.SkipWithError("corrupt");
  }
  state.counters["share"] = share;
}
BENCHMARK(SctpShareOfBottleneck)
    ->Arg(0)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
