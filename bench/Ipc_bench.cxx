// Named messages over a local socket pair: a writer thread sends on a blocking channel, the
// benchmark thread reads them on its loop. Goals: at least 100 000 small messages per second
// and 500 MB/s of bulk bodies. The raw socket pair with plain reads and writes of the same
// bytes is the reference.

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <os/PipePair.h>
#include <rdr/InStream.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

struct Counter : io::MsgIpc::Reader {
  int64_t messages = 0;
  int64_t bytes = 0;
  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    int len = static_cast<int>(body.readU32());
    body.skip(len);
    ++messages;
    bytes += len;
    return true;
  }
};

// state.range(0): body bytes per message.
void BM_MsgIpcOneWay(benchmark::State& state) {
  const int body = static_cast<int>(state.range(0));
  const int64_t perIteration = body < 1024 ? 100000 : (256 << 20) / body;
  io::FdManager manager;
  os::PipePair pair = os::pipePair();
  io::MsgIpc reader(nullptr, "reader", false, false);
  Counter counter;
  reader.addReader("data", &counter);
  reader.accept(pair.second);
  pair.second = nullptr;
  io::Io* writerEnd = pair.first;
  pair.first = nullptr;
  const int64_t total = perIteration * static_cast<int64_t>(state.max_iterations);
  std::thread writer([&] {
    io::MsgIpc w(nullptr, "writer", true, false);
    w.accept(writerEnd);
    std::vector<char> payload(body, 'b');
    for (int64_t i = 0; i < total; ++i) {
      rdr::FramedOutStream& os = w.writeMsg("data");
      os.writeU32(body);
      os.writeBytes(payload.data(), body);
      os.endMsg(i % 64 == 63 || i == total - 1);
    }
  });
  int64_t target = 0;
  for (auto _ : state) {
    target += perIteration;
    while (counter.messages < target)
      manager.getMessage(nullptr, 1000);
  }
  writer.join();
  state.SetItemsProcessed(counter.messages);
  state.SetBytesProcessed(counter.bytes);
}
BENCHMARK(BM_MsgIpcOneWay)->Arg(16)->Arg(256 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same bytes through the bare socket pair.
void BM_RawSocketPair(benchmark::State& state) {
  const int body = static_cast<int>(state.range(0));
  const int frame = body + 4 + 5 + 2 * (1 + body / 32766);
  const int64_t perIteration = body < 1024 ? 100000 : (256 << 20) / body;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  const int64_t total = perIteration * frame * static_cast<int64_t>(state.max_iterations);
  std::thread writer([&] {
    std::vector<char> chunk(64 * frame, 'r');
    for (int64_t sent = 0; sent < total;) {
      ssize_t n = write(sv[0], chunk.data(), std::min<int64_t>(chunk.size(), total - sent));
      if (n <= 0) abort();
      sent += n;
    }
  });
  std::vector<char> buf(1 << 16);
  int64_t got = 0, target = 0;
  for (auto _ : state) {
    target += perIteration * frame;
    while (got < target) {
      ssize_t n = read(sv[1], buf.data(), buf.size());
      if (n <= 0) abort();
      got += n;
    }
  }
  writer.join();
  close(sv[0]);
  close(sv[1]);
  state.SetItemsProcessed(got / frame);
  state.SetBytesProcessed(got);
}
BENCHMARK(BM_RawSocketPair)->Arg(16)->Arg(256 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
