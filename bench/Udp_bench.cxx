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

void BM_UdpDgramSend(benchmark::State& state) {
  Pair pair;
  Pieces pieces(static_cast<int>(state.range(0)));
  const io::PacketBufs bufs = pieces.bufs();
  io::IpInfo from;
  io::PktInfo info;
  int64_t sent = 0;
  long allocationsBefore = 0;
  bool warm = false;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++)
      pair.a.send(bufs);
    sent += kBatch;
    state.PauseTiming();
    for (int i = 0; i < kBatch; i++)
      if (pair.b.receiveFrom(&from, &info).length != kPayload) std::abort();
    if (!warm) allocationsBefore = bench::allocations.load(), warm = true;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(sent);
  state.counters["allocs/dgram"] =
      static_cast<double>(bench::allocations.load() - allocationsBefore) / static_cast<double>(sent);
}
BENCHMARK(BM_UdpDgramSend)->DenseRange(2, 6);

void BM_UdpDgramReceive(benchmark::State& state) {
  Pair pair;
  Pieces pieces(static_cast<int>(state.range(0)));
  const io::PacketBufs bufs = pieces.bufs();
  io::IpInfo from;
  io::PktInfo info;
  int64_t received = 0;
  long allocationsBefore = 0;
  bool warm = false;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; i++)
      pair.a.send(bufs);
    if (!warm) allocationsBefore = bench::allocations.load(), warm = true;
    state.ResumeTiming();
    for (int i = 0; i < kBatch; i++)
      if (pair.b.receiveFrom(&from, &info).length != kPayload) std::abort();
    received += kBatch;
  }
  state.SetItemsProcessed(received);
  state.counters["allocs/dgram"] = static_cast<double>(bench::allocations.load() -
                                                       allocationsBefore) /
                                   static_cast<double>(received);
}
BENCHMARK(BM_UdpDgramReceive)->DenseRange(2, 6);

// The same traffic with the system calls alone: one sendmsg of the pieces, one recvmsg.
void BM_RawSendRecv(benchmark::State& state) {
  Pair pair;
  Pieces pieces(static_cast<int>(state.range(0)));
  std::vector<iovec> iov;
  for (const io::Packet& p : pieces.list)
    iov.push_back(iovec{const_cast<uint8_t*>(p.data), static_cast<size_t>(p.length)});
  uint8_t buffer[2048];
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) {
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = iov.size();
      if (sendmsg(pair.a.socket, &msg, MSG_NOSIGNAL) != kPayload) std::abort();
    }
    for (int i = 0; i < kBatch; i++) {
      iovec in{buffer, sizeof buffer};
      msghdr msg{};
      msg.msg_iov = &in;
      msg.msg_iovlen = 1;
      if (recvmsg(pair.b.socket, &msg, MSG_TRUNC) != kPayload) std::abort();
    }
    n += kBatch;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_RawSendRecv)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
