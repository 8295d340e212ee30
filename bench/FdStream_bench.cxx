// Socket streams over loopback TCP: a writer thread pushes 64 KiB blocks through FdOutStream,
// the benchmark thread takes them out of FdInStream. Goal: at least 1 GB/s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <rdr/FdInStream.h>
#include <rdr/FdOutStream.h>

namespace {

// Makes a connected loopback TCP pair: binding to port 0 lets the kernel choose a free port, which
// getsockname reads back into addr before connect; connect can finish before accept because listen
// queues it. Any failing step aborts.
void tcpPair(int& a, int& b) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    abort();
  a = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
  b = accept(listener, nullptr, nullptr);
  close(listener);
}

// state.range(0): the input buffer size.
void BM_LoopbackTcp(benchmark::State& state) {
  // Each pass moves 256 MiB, that is 4096 blocks of 64 KiB, from a fresh writer thread to a fresh
  // FdInStream whose buffer size is the benchmark argument.
  constexpr int kBlock = 64 << 10;
  constexpr int64_t kPerIteration = 256 << 20;
  int a, b;
  tcpPair(a, b);
  std::vector<uint8_t> block(kBlock, 0x5a);
  int64_t total = 0;
  for (auto _ : state) {
    std::thread writer([&] {
      rdr::FdOutStream out(a);
      for (int64_t sent = 0; sent < kPerIteration; sent += kBlock)
        out.writeBytes(block.data(), kBlock);
      out.flush();
    });
    rdr::FdInStream in(b, static_cast<int>(state.range(0)));
    for (int64_t got = 0; got < kPerIteration;) {
      in.setCheckpoint();
      int n = in.available(kBlock, true);
      benchmark::DoNotOptimize(in.readSpan(n).data);
      got += n;
    }
    // Joining before the next pass keeps two writers from ever sharing socket a; UseRealTime is
    // needed because the work spans two threads.
    writer.join();
    total += kPerIteration;
  }
  state.SetBytesProcessed(total);
  close(a);
  close(b);
}
BENCHMARK(BM_LoopbackTcp)->Arg(-1)->Arg(256 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
