// Stream throughput: memory writes, framing, and the compressors against calling zlib and zstd
// directly on the same data in the same chunks; and a buffered stream whose sink takes 4 KiB
// at a time while its buffer is full (a slow peer under a flood of writes).

#include <rdr/BufferedOutStream.h>
#include <rdr/FramedInStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/ZlibOutStream.h>
#include <rdr/ZstdOutStream.h>

#include <benchmark/benchmark.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the literal-compression mode the stream sets
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Rows of a desktop: runs of a few colours with some noise.
const std::string& screenLike() {
  static const std::string data = [] {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < (4 << 20)) {
      uint32_t colour = rng() % 4 == 0 ? rng() : 0xFFFFFFu * (rng() % 2);
      for (int run = 1 + rng() % 64; run > 0; --run)
        s.append(reinterpret_cast<const char*>(&colour), 4);
    }
    return s;
  }();
  return data;
}

constexpr int kChunk = 16384;  // what an encoder hands over at a time

void MemOutStreamBulkWrites(benchmark::State& state) {
  std::string block(state.range(0), 'x');
  const int writes = (4 << 20) / int(block.size());
  rdr::MemOutStream out(4 << 20);
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < writes; ++i)
      out.writeBytes(block.data(), int(block.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * writes * block.size());
}
BENCHMARK(MemOutStreamBulkWrites)->Arg(256)->Arg(4096)->Arg(65536);

void MemOutStreamSmallValues(benchmark::State& state) {
  rdr::MemOutStream out(1 << 20);
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 65536; ++i)
      out.writeU32(uint32_t(i));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536 * 4);
}
BENCHMARK(MemOutStreamSmallValues);

// 4 MiB in 4 KiB writes into a lazy stream whose 16 MiB are pending, its sink taking 4 KiB a
// call: the time to move pending bytes to the buffer's front stays in proportion to what goes.
void SlowSinkUnderFlood(benchmark::State& state) {
  struct Sink : rdr::BufferedLazyOutStream {
    Sink() : BufferedLazyOutStream(16384, 16 << 20) { setLazy(true); }
    int take = 0;
    int writeData(const uint8_t*, int len, bool) override { return std::min(len, take); }
  };
  const std::string block(4096, 'f');
  for (auto _ : state) {
    state.PauseTiming();
    Sink out;
    while (out.bytesPending() + 4096 <= (16 << 20))
      out.writeBytes(block.data(), 4096);
    out.take = 4096;
    state.ResumeTiming();
    for (int i = 0; i < 1024; ++i)
      out.writeBytes(block.data(), 4096);
    benchmark::DoNotOptimize(out.length());
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 4096);
}
BENCHMARK(SlowSinkUnderFlood)->Unit(benchmark::kMillisecond);

void FramedMessagesMemoryToMemory(benchmark::State& state) {
  std::string msg(65536, 'm');
  rdr::MemOutStream wire(1 << 22);
  rdr::OutStreamV4 framed(&wire);
  std::string in(65536, '\0');
  for (auto _ : state) {
    wire.clear();
    for (int i = 0; i < 32; ++i) {
      framed.startMsg();
      framed.writeBytes(msg.data(), int(msg.size()));
      framed.endMsg(false);
    }
    rdr::MemInStream src(wire.data(), wire.length());
    rdr::InStreamV4 reader(&src);
    for (int i = 0; i < 32; ++i) {
      reader.startMsg(true);
      reader.readBytes(in.data(), int(in.size()));
      reader.endMsg();
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(state.iterations() * 32 * msg.size());
}
BENCHMARK(FramedMessagesMemoryToMemory);

// A writer hands 64 KB at a time through the pipe to a reader that commits after each block.
void MemIoStreamWriterToReader(benchmark::State& state) {
  rdr::MemIoStream pipe(nullptr, 1 << 20, int(state.range(0)));
  std::string block(65536, 'p');
  std::string sink(65536, '\0');
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      pipe.OutStream::writeBytes(block.data(), int(block.size()));
      pipe.flush();
      pipe.InStream::readBytes(sink.data(), int(sink.size()));
      pipe.setCheckpoint();
    }
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(state.iterations() * 8 * block.size());
}
BENCHMARK(MemIoStreamWriterToReader)->Arg(2048)->Arg(16384);

// One of the compressing streams at the level of the argument.
template <typename Compressor>
void CompressorLevel(benchmark::State& state) {
  const std::string& data = screenLike();
  rdr::MemOutStream out(8 << 20);
  Compressor z(&out, 0, int(state.range(0)));
  for (auto _ : state) {
    out.clear();
    for (size_t i = 0; i < data.size(); i += kChunk)
      z.writeBytes(data.data() + i, kChunk);
    z.flush();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
  state.counters["ratio"] = double(data.size()) / out.length();
}
BENCHMARK(CompressorLevel<rdr::ZlibOutStream>)
    ->Name("ZlibOutStreamLevel")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

void ZlibDirectLevel(benchmark::State& state) {
  const std::string& data = screenLike();
  std::vector<uint8_t> out(8 << 20);
  z_stream zs{};
  deflateInit2(&zs, int(state.range(0)), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  for (auto _ : state) {
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    for (size_t i = 0; i < data.size(); i += kChunk) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + i));
      zs.avail_in = kChunk;
      deflate(&zs, i + kChunk >= data.size() ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    }
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&zs);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(ZlibDirectLevel)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

BENCHMARK(CompressorLevel<rdr::ZstdOutStream>)
    ->Name("ZstdOutStreamLevel")
    ->Arg(-3)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

void ZstdDirectLevel(benchmark::State& state) {
  const std::string& data = screenLike();
  std::vector<uint8_t> out(8 << 20);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, int(state.range(0)));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  for (auto _ : state) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    for (size_t i = 0; i < data.size(); i += kChunk) {
      ZSTD_inBuffer in{data.data() + i, kChunk, 0};
      while (in.pos < in.size)
        ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_flush) != 0) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeCCtx(cctx);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(ZstdDirectLevel)->Arg(-3)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
