// File transfer through two "FileTransfer" extensions joined in memory (request, windows,
// framing, the managers' write turns), plain and deflated, beside raw zlib deflating and
// inflating the same bytes in pieces of the same size. Bytes per second are file bytes.

#include <ft/Pdu.h>
#include <ft/tests/FtLink.h>

#include <rdr/InStream.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr size_t kFileSize = 8 << 20;

// Text-like data: words from a small vocabulary with random numbers in between, so deflate
// does real work (about 3:1) instead of collapsing runs.
const std::string& fileBytes() {
  static const std::string data = [] {
    std::mt19937 gen(42);
    const char* words[] = {"share ", "file ",   "window ", "transfer ", "deflate ",
                           "data ",  "offset ", "limit ",  "viewer ",   "desktop "};
    std::string s;
    while (s.size() < kFileSize) {
      s += words[gen() % 10];
      if (gen() % 4 == 0) s += std::to_string(gen() % 100000) + ' ';
    }
    s.resize(kFileSize);
    return s;
  }();
  return data;
}

class MemFile : public ft::FileProxy {
 public:
  MemFile() : ft::FileProxy("f", 0, kFileSize) {}
  std::unique_ptr<rdr::InStream> openStream(uint64_t start, rfb::Connection*,
                                            ft::UploadManager*) override {
    return std::make_unique<rdr::MemInStream>(fileBytes().data() + start, int(kFileSize - start));
  }
};

class Sink : public ft::DownloadManager::Stream {
 public:
  uint64_t windowEnd() override { return received + (1 << 20); }
  // The manager counts received itself; written is what reached this sink.
  void write(const uint8_t*, int n) override { written += uint64_t(n); }
  void close(const char* text) override {
    closed = true;
    failure = text;
  }
  bool closed = false;
  std::string failure;
  uint64_t written = 0;
};

void transfer(benchmark::State& state, bool compressed) {
  for (auto _ : state) {
    ft::testing::Link link;
    // Only a server asks for deflated data.
    link.downExt.server = compressed;
    ft::UploadManager* up = link.uploads();
    const uint32_t id = up->beginShare(0, 0);
    up->addFile(std::make_unique<MemFile>());
    up->endShare();
    link.upExt.advertiseShare(up);
    link.runUntil([&] { return bool(link.downExt.getActiveShare()); });
    Sink sink;
    link.downloads()->addStream({id, 1}, &sink);
    link.downloads()->requestFile({id, 1}, "f", 0, ft::kToEnd);
    link.downExt.scheduleWriteMsg(link.down.get());
    if (!link.runUntil([&] { return sink.closed; }, 1 << 30)) state.SkipWithError("stalled");
    if (!sink.failure.empty() || sink.written != kFileSize) state.SkipWithError("incomplete");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_TransferPlain(benchmark::State& state) {
  transfer(state, false);
}
void BM_TransferDeflated(benchmark::State& state) {
  transfer(state, true);
}

// What zlib alone needs for the same bytes: deflate in pieces that fit one message, each ended
// with a sync flush, and inflate them again.
void BM_RawZlib(benchmark::State& state) {
  const std::string& data = fileBytes();
  std::string packed(size_t(ft::kMaxPduSize), '\0');
  std::string unpacked(4096, '\0');
  for (auto _ : state) {
    z_stream d{}, i{};
    deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&i, 15);
    size_t pos = 0;
    const size_t piece = ft::kMaxPduSize - 14 - 5 - 6;
    while (pos < data.size()) {
      const size_t n = std::min(piece, data.size() - pos);
      d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      d.avail_in = unsigned(n);
      d.next_out = reinterpret_cast<Bytef*>(packed.data());
      d.avail_out = unsigned(packed.size());
      deflate(&d, Z_SYNC_FLUSH);
      pos += n - d.avail_in;
      i.next_in = reinterpret_cast<Bytef*>(packed.data());
      i.avail_in = unsigned(packed.size() - d.avail_out);
      do {
        i.next_out = reinterpret_cast<Bytef*>(unpacked.data());
        i.avail_out = unsigned(unpacked.size());
      } while (inflate(&i, Z_SYNC_FLUSH) == Z_OK && i.avail_out == 0);
    }
    benchmark::DoNotOptimize(unpacked.data());
    deflateEnd(&d);
    inflateEnd(&i);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

BENCHMARK(BM_TransferPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZlib)->Unit(benchmark::kMillisecond);

}  // namespace
