// Connections on the event loop. Goals: loopback TCP through io::TcpIo with handlers at 1 GB/s
// or more (reference: plain non-blocking send and recv on the same pair in the same thread);
// the cost of one notification independent of the number of idle sockets (O(ready)).

#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/SocketUtil.h>
#include <io/TcpIo.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Each write is 64 KiB (65 536 bytes), so 4 × kBlock in the writer's limit is 256 KiB.
constexpr int kBlock = 64 << 10;
// 256 MiB is exactly 4096 blocks, so Writer's left reaches zero with no partial block.
constexpr int64_t kPerIteration = 256 << 20;

// Gives two connected stream sockets: a connects to a listening socket and b is the accepted end.
// The listener is closed at once, since only the pair is used. A backlog of one is enough because
// only one connection is made, and a failing listen aborts the run.
void tcpPair(int& a, int& b) {
  int listener = os::openBoundSocket(io::IpInfo(0, true, AF_INET), SOCK_STREAM);
  if (listen(listener, 1) != 0) abort();
  a = os::openConnectedSocket(io::IpInfo(listener, true), SOCK_STREAM, true);
  b = accept(listener, nullptr, nullptr);
  close(listener);
}

// Keeps the output topped up while the connection takes it.
struct Writer : io::IoHandler {
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlock, 0x5a);
  int64_t left = 0;
  void ioReadable(io::Io*) override {}
  void ioWritable(io::Io* io) override {
    rdr::OutStream* os = io->getOutStream();
    // The pending output is kept at or just above four blocks. For example, 200 KiB pending is
    // below 256 KiB, so one more block is written and 264 KiB is pending. Later writable calls
    // refill the output as the connection drains it, until left is zero.
    while (left > 0 && os->bytesPending() < 4 * kBlock) {
      os->writeBytes(block.data(), kBlock);
      left -= kBlock;
    }
    // The flush comes after the loop, so the bytes queued by this call are pushed on even when
    // nothing new was written.
    os->flush();
  }
};

struct Reader : io::IoHandler {
  int64_t got = 0;
  void ioReadable(io::Io* io) override {
    rdr::InStream* is = io->getInStream();
    // The loop has no break: it runs only until one of the stream calls does not return.
    for (;;) {
      int n = is->available(1 << 30, true);
      benchmark::DoNotOptimize(is->readSpan(n).data);
      is->setCheckpoint();
      // got counts every byte handed out, so the benchmark loop can stop at exactly kPerIteration.
      got += n;
    }
  }
};

void BM_TcpIoLoopback(benchmark::State& state) {
  io::FdManager manager;
  int a, b;
  tcpPair(a, b);
  auto* out = new io::TcpIo(a, true, false);
  auto* in = new io::TcpIo(b, true, false);
  Writer writer;
  Reader reader;
  // The reader's handler is installed once, before timing. The writer's handler is set again in
  // each iteration to restart the pump.
  in->setHandler(&reader, true);
  int64_t total = 0;
  for (auto _ : state) {
    // Both counters are reset in each iteration, so the wait below ends after this iteration's 256
    // MiB and not on earlier totals.
    writer.left = kPerIteration;
    reader.got = 0;
    out->setHandler(&writer, false);  // one writable starts the pump
    // Each turn may wait up to 1000 before it returns. The loop is ended by the byte count alone,
    // not by the loop going idle.
    while (reader.got < kPerIteration)
      manager.getMessage(nullptr, 1000);
    total += kPerIteration;
  }
  state.SetBytesProcessed(total);
  out->shutdown(false, false);
  in->shutdown(false, false);
}
// Real time is used because the waits in getMessage would not show as CPU time.
BENCHMARK(BM_TcpIoLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes with plain non-blocking calls, alternating in one thread.
void BM_RawLoopback(benchmark::State& state) {
  int a, b;
  tcpPair(a, b);
  // Non-blocking ends let send and recv return instead of waiting, so one thread can alternate
  // between them.
  os::setBlocking(a, false);
  os::setBlocking(b, false);
  std::vector<uint8_t> block(kBlock, 0x5a), sink(1 << 20);
  int64_t total = 0;
  for (auto _ : state) {
    int64_t sent = 0, got = 0;
    // Each pass fills the socket buffers until send stops taking bytes, then drains b until recv
    // has nothing. Passes repeat until all bytes have arrived.
    while (got < kPerIteration) {
      while (sent < kPerIteration) {
        ssize_t n = send(a, block.data(), kBlock, MSG_NOSIGNAL);
        // A result of zero or less means the buffers are full, or the send failed. Either way,
        // control moves on to draining.
        if (n <= 0) break;
        sent += n;
      }
      for (;;) {
        // Reads of up to 1 MiB each keep the number of recv calls per pass small.
        ssize_t n = recv(b, sink.data(), sink.size(), 0);
        if (n <= 0) break;
        got += n;
      }
    }
    total += kPerIteration;
  }
  state.SetBytesProcessed(total);
  close(a);
  close(b);
}
BENCHMARK(BM_RawLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Counter : io::IoHandler {
  int64_t readable = 0;
  // The counter rises once per notification. The handler then skips everything available, so bytes
  // left over cannot count twice.
  void ioReadable(io::Io* io) override {
    ++readable;
    rdr::InStream* is = io->getInStream();
    is->skip(is->available(1 << 30, true));
    is->setCheckpoint();
  }
};

// One byte there and back through the loop, beside state.range(0) idle registered sockets.
void BM_NotificationBesideIdleSockets(benchmark::State& state) {
  // The soft limit on descriptors is raised to the hard limit. Each idle pair holds two
  // descriptors, so Arg(1000) needs more than 2000.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  io::FdManager manager;
  Counter idleHandler, active;
  std::vector<io::TcpIo*> idle;
  std::vector<int> peers;
  // Only one end of each idle pair is registered with a handler. The other end stays open in peers
  // and never sends.
  for (int i = 0; i < state.range(0); ++i) {
    int a, b;
    tcpPair(a, b);
    idle.push_back(new io::TcpIo(a, true, false));
    idle.back()->setHandler(&idleHandler, true);
    peers.push_back(b);
  }
  int a, b;
  tcpPair(a, b);
  auto* io = new io::TcpIo(a, true, false);
  io->setHandler(&active, true);
  // One turn with zero timeout runs before the timed loop, so work left from setup is not counted
  // in the first iteration.
  manager.getMessage(nullptr, 0);
  for (auto _ : state) {
    int64_t before = active.readable;
    // A single byte from the unregistered end must make exactly the active socket readable. The
    // loop below waits until the active counter rises.
    if (send(b, "x", 1, MSG_NOSIGNAL) != 1) abort();
    while (active.readable == before)
      manager.getMessage(nullptr, 1000);
  }
  // Any count on the shared idle handler means a silent socket was reported, and the run is marked
  // as failed.
  if (idleHandler.readable) state.SkipWithError("an idle socket was notified");
  io->shutdown(false, false);
  for (io::TcpIo* i : idle)
    i->shutdown(false, false);
  for (int p : peers)
    close(p);
  close(b);
  manager.getMessage(nullptr, 0);
}
// Arg(0) against Arg(1000) shows whether the cost per notification grows with the number of idle
// sockets.
BENCHMARK(BM_NotificationBesideIdleSockets)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
