// Datagrams through io::UdpDgram on loopback with gather lists of 2 to 6 pieces. Goals: at least
// 200 000 datagrams per second each way on one core, and no allocation per datagram once warm
// (the "allocs/dgram" counter). Reference: plain sendmsg and recvmsg on the same kind of pair.

#include "CountingAllocator.h"

#include <io/IpInfo.h>
#include <io/UdpDgram.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPayload = 240;
constexpr int kBatch = 64;  // datagrams queued before they are read, well inside the buffers

struct Pair {
  io::UdpDgram a{io::IpInfo(0, true, AF_INET)};
  io::UdpDgram b{io::IpInfo(0, true, AF_INET)};
  Pair() {
    a.connect(io::IpInfo(b.socket, true));
    b.connect(io::IpInfo(a.socket, true));
    b.setPktInfo(true);
  }
};

// kPayload bytes cut into the given number of pieces.
struct Pieces {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kPayload, 0x3c);
  std::vector<io::Packet> list;
  explicit Pieces(int count) {
    for (int i = 0, at = 0; i < count; i++) {
      const int n = (i == count - 1) ? kPayload - at : kPayload / count;
      list.push_back(io::Packet{n, bytes.data() + at});
      at += n;
    }
  }
  io::PacketBufs bufs() const { return io::PacketBufs{static_cast<int>(list.size()), list.data()}; }
};

// One datagram each way, through UdpDgram or (raw) straight through the system calls.
struct Traffic {
  Pair pair;
  Pieces pieces;
  std::vector<iovec> iov;
  io::IpInfo from;
  io::PktInfo info;
  uint8_t buffer[2048];

  explicit Traffic(int count) : pieces(count) {
    for (const io::Packet& p : pieces.list)
      iov.push_back(iovec{const_cast<uint8_t*>(p.data), static_cast<size_t>(p.length)});
  }
  void send(bool raw) {
    if (!raw) return pair.a.send(pieces.bufs());
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    if (sendmsg(pair.a.socket, &msg, MSG_NOSIGNAL) != kPayload) std::abort();
  }
  void receive(bool raw) {
    if (!raw) {
      if (pair.b.receiveFrom(&from, &info).length != kPayload) std::abort();
      return;
    }
    iovec in{buffer, sizeof buffer};
    uint8_t control[64];
    sockaddr_storage sender;
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &in;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(pair.b.socket, &msg, MSG_TRUNC) != kPayload) std::abort();
  }
};

// Times one direction of kBatch datagrams per iteration; the other runs with the clock paused.
// Allocations are counted only inside the timed calls, from the second iteration on.
void run(benchmark::State& state, bool raw, bool timeSend) {
  Traffic traffic(static_cast<int>(state.range(0)));
  int64_t datagrams = 0;
  long allocated = 0;
  bool warm = false;
  for (auto _ : state) {
    if (!timeSend) {
      state.PauseTiming();
      for (int i = 0; i < kBatch; i++)
        traffic.send(raw);
      state.ResumeTiming();
    }
    const long before = bench::allocations.load();
    for (int i = 0; i < kBatch; i++) {
      if (timeSend)
        traffic.send(raw);
      else
        traffic.receive(raw);
    }
    if (warm) allocated += bench::allocations.load() - before;
    warm = true;
    if (timeSend) {
      state.PauseTiming();
      for (int i = 0; i < kBatch; i++)
        traffic.receive(raw);
      state.ResumeTiming();
    }
    datagrams += kBatch;
  }
  state.SetItemsProcessed(datagrams);
  state.counters["allocs/dgram"] = static_cast<double>(allocated) / static_cast<double>(datagrams);
}

void BM_UdpDgramSend(benchmark::State& state) {
  run(state, false, true);
}
void BM_RawSend(benchmark::State& state) {
  run(state, true, true);
}
void BM_UdpDgramReceive(benchmark::State& state) {
  run(state, false, false);
}
void BM_RawReceive(benchmark::State& state) {
  run(state, true, false);
}
BENCHMARK(BM_UdpDgramSend)->DenseRange(2, 6, 2);
BENCHMARK(BM_RawSend)->DenseRange(2, 6, 2);
BENCHMARK(BM_UdpDgramReceive)->DenseRange(2, 6, 2);
BENCHMARK(BM_RawReceive)->DenseRange(2, 6, 2);

}  // namespace

BENCHMARK_MAIN();
