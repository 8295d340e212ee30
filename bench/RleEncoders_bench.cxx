// The run-length family and the JPEG encoders on generated 1920 x 1080 scenes (desktop-like,
// text-heavy, photo-like) at 32, 16 and 8 bpp, with the references in the same run: plain zlib
// (ZRLE's level) over the raw pixel bytes, the byte filter's vector and byte-wise forms, and
// libjpeg on the same image with the same settings (and tjbench, run by scripts/bench.sh). Goals:
// tile analysis >= 200 Mpixel/s; ZRLE >= 40 Mpixel/s; ZRLE2 >= 100 Mpixel/s at 32 bpp with the
// vector filter >= 2x byte-wise; TRLE >= 100 Mpixel/s; JPEG >= 60 Mpixel/s; JRLE >= 30 Mpixel/s.

#include <rfb/TransPixelBuffer.h>
#include <rfbenc/JpegEncoder.h>
#include <rfbenc/JrleEncoder.h>
#include <rfbenc/TRLEEncoder.h>
#include <rfbenc/XrleTileCoder.h>
#include <rfbenc/ZRLEEncoder.h>

#include <rdr/OutStream.h>
#include <rfbenc/tests/ScreenContent.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <zlib.h>

namespace {

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;

constexpr int W = 1920, H = 1080;
const Rect kFrame(0, 0, W, H);
constexpr int64_t kPixels = int64_t{W} * H;

class SinkCallback : public rfb::EncoderCallback {
 public:
  rdr::OutStream& startRect(const Rect&, int, bool) override { return out; }
  void endRect(bool) override {}
  uint8_t* getImageBuf(int bytesPerPixel, int required, int, int* count) override {
    buf.resize(size_t(required) * bytesPerPixel);
    *count = required;
    return buf.data();
  }

  rdr::MemOutStream out{static_cast<int>(kPixels * 4 + (1 << 20))};
  std::vector<uint8_t> buf;
};

enum class Scene { Desktop, Text, Photo };

// Black and dark-blue glyph strokes on white, line after line.
void fillText(ManagedPixelBuffer& pb, uint32_t seed) {
  std::mt19937 rng(seed);
  pb.fillRect(pb.getRect(), rfb::testing::pixelOf(pb, 0xff, 0xff, 0xff));
  for (int y = 4; y + 12 < H; y += 15) {
    const uint32_t ink = rng() % 5 ? rfb::testing::pixelOf(pb, 0, 0, 0)
                                   : rfb::testing::pixelOf(pb, 0x10, 0x30, 0x90);
    for (int x = 4; x + 7 < W; x += 7) {
      if (rng() % 9 == 0) continue;
      for (int s = 0; s < 4; ++s) {
        const int sx = x + static_cast<int>(rng() % 5), sy = y + static_cast<int>(rng() % 9);
        const bool vertical = rng() % 2;
        pb.fillRect(Rect(sx, sy, sx + (vertical ? 1 : 3), sy + (vertical ? 4 : 1)), ink);
      }
    }
  }
}

const ManagedPixelBuffer& scene(Scene s) {
  static std::unique_ptr<ManagedPixelBuffer> buffers[3];
  auto& pb = buffers[static_cast<int>(s)];
  if (!pb) {
    pb = std::make_unique<ManagedPixelBuffer>(PixelFormat::rgb888Native(), kFrame);
    if (s == Scene::Desktop)
      rfb::testing::fillDesktop(*pb, 1);
    else if (s == Scene::Text)
      fillText(*pb, 3);
    else
      rfb::testing::fillPhoto(*pb, 2);
  }
  return *pb;
}

// With NB_WRITE_SCENES set to a folder, the scenes are written there as PPM at start, so that
// scripts/bench.sh can run tjbench on exactly these pictures in the same run.
const bool kScenesWritten = [] {
  const char* dir = getenv("NB_WRITE_SCENES");
  if (!dir) return false;
  const char* names[] = {"desktop", "text", "photo"};
  for (int i = 0; i < 3; ++i) {
    const ManagedPixelBuffer& pb = scene(static_cast<Scene>(i));
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(kPixels) * 3);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const uint32_t p = pb.getPixel(rfb::Point(x, y));
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
      }
    }
    const std::string path = std::string(dir) + "/" + names[i] + ".ppm";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
      perror(path.c_str());
      exit(1);
    }
    fprintf(f, "P6\n%d %d\n255\n", W, H);
    fwrite(rgb.data(), 1, rgb.size(), f);
    fclose(f);
  }
  return true;
}();

PixelFormat formatOf(int bpp) {
  if (bpp == 16) return PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  if (bpp == 8) return PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0);
  return PixelFormat::rgb888Native();
}

// The scene translated once to the client format (translation is not the encoders' cost).
const ManagedPixelBuffer& client(Scene s, int bpp) {
  static std::unique_ptr<ManagedPixelBuffer> cache[3][3];
  auto& pb = cache[static_cast<int>(s)][bpp / 16];
  if (!pb) {
    const ManagedPixelBuffer& src = scene(s);
    pb = std::make_unique<ManagedPixelBuffer>(formatOf(bpp), kFrame);
    rfb::TransPixelBuffer t;
    t.setSource(&src);
    t.setPf(formatOf(bpp));
    // The stride must be read after getPixelsRW has set it, not in the same argument list.
    int stride;
    uint8_t* dst = pb->getPixelsRW(kFrame, &stride);
    t.getImage(dst, kFrame, stride);
  }
  return *pb;
}

void report(benchmark::State& state, int64_t outBytes) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.counters["out_bytes"] = static_cast<double>(outBytes);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPixels) / 1e6, benchmark::Counter::kIsRate);
}

template <typename E>
void encodeFrame(benchmark::State& state, Scene s) {
  const int bpp = static_cast<int>(state.range(0));
  const ManagedPixelBuffer& pixels = client(s, bpp);
  const ManagedPixelBuffer& source = scene(s);
  SinkCallback cb;
  E enc(&cb, 0);
  int64_t outBytes = 0;
  for (auto _ : state) {
    // Every frame on its own: a stream's history would otherwise hold the same frame.
    enc.reset();
    cb.out.clear();
    enc.writeRect(kFrame, pixels, source);
    outBytes = cb.out.length();
  }
  report(state, outBytes);
}

// Analysis of every 64x64 tile, nothing written.
void tileAnalysis(benchmark::State& state, Scene s) {
  const int bpp = static_cast<int>(state.range(0));
  const ManagedPixelBuffer& pixels = client(s, bpp);
  SinkCallback cb;
  rfb::XrleTileCoder coder(&cb, nullptr, {.tileSize = 64});
  std::vector<uint8_t> tile(64 * 65 * 4);
  int64_t estimate = 0;
  for (auto _ : state) {
    estimate = 0;
    for (int y = 0; y < H; y += 64)
      for (int x = 0; x < W; x += 64) {
        const Rect t(x, y, std::min(x + 64, W), std::min(y + 64, H));
        pixels.getImage(tile.data(), t);
        estimate += coder.estimateTile(tile.data(), t.width(), t.height(), pixels.getPf());
      }
  }
  report(state, estimate);
}

// zlib at ZRLE's level over the frame's raw bytes, ending with a sync flush.
void plainZlib(benchmark::State& state, Scene s) {
  const int bpp = static_cast<int>(state.range(0));
  const ManagedPixelBuffer& pixels = client(s, bpp);
  int stride;
  const uint8_t* data = pixels.getPixelsR(kFrame, &stride);
  const size_t n = size_t(kPixels) * bpp / 8;
  std::vector<uint8_t> out(compressBound(n) + 64);
  z_stream zs{};
  deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  int64_t outBytes = 0;
  for (auto _ : state) {
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_SYNC_FLUSH);
    outBytes = out.size() - zs.avail_out;
  }
  deflateEnd(&zs);
  report(state, outBytes);
}

void filter(benchmark::State& state, bool vector) {
  const ManagedPixelBuffer& pixels = client(Scene::Desktop, 32);
  SinkCallback cb;
  rfb::XrleTileCoder coder(&cb, nullptr, {.tileSize = 64, .filterMode = true});
  const auto layout = rfb::XrleTileCoder::filterLayout(pixels.getPf());
  std::vector<uint8_t> tile(64 * 64 * 4);
  for (auto _ : state) {
    for (int y = 0; y + 64 <= H; y += 64)
      for (int x = 0; x + 64 <= W; x += 64) {
        pixels.getImage(tile.data(), Rect(x, y, x + 64, y + 64));
        benchmark::DoNotOptimize(coder.filterTile(tile.data(), 64, 64, layout, vector));
      }
  }
  report(state, 0);
}

// libjpeg straight from the frame with the encoder's settings: fast DCT, optimised coding,
// quality 50.
void libjpeg(benchmark::State& state, Scene s) {
  const ManagedPixelBuffer& pb = scene(s);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  int stride;
  const uint8_t* data = pb.getPixelsR(kFrame, &stride);
  for (auto _ : state) {
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    c.dct_method = JDCT_IFAST;
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < H; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(data + size_t(y) * stride * 4);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
  }
  jpeg_destroy_compress(&c);
  free(mem);
  report(state, static_cast<int64_t>(size));
}

void zrle(benchmark::State& state, Scene s) {
  encodeFrame<rfb::ZRLEEncoder>(state, s);
}
void zrle2(benchmark::State& state, Scene s) {
  encodeFrame<rfb::ZRLE2Encoder>(state, s);
}
void trle(benchmark::State& state, Scene s) {
  encodeFrame<rfb::TRLEEncoder>(state, s);
}
void jpeg(benchmark::State& state, Scene s) {
  encodeFrame<rfb::JpegEncoder>(state, s);
}
void jrle(benchmark::State& state, Scene s) {
  encodeFrame<rfb::JrleEncoder>(state, s);
}

#define SCENES(fn, ...)                                                                      \
  BENCHMARK_CAPTURE(fn, desktop, Scene::Desktop) __VA_ARGS__->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(fn, text, Scene::Text) __VA_ARGS__->Unit(benchmark::kMillisecond);       \
  BENCHMARK_CAPTURE(fn, photo, Scene::Photo) __VA_ARGS__->Unit(benchmark::kMillisecond)

SCENES(tileAnalysis, ->Arg(32)->Arg(16)->Arg(8));
SCENES(plainZlib, ->Arg(32)->Arg(16)->Arg(8));
SCENES(zrle, ->Arg(32)->Arg(16)->Arg(8));
SCENES(zrle2, ->Arg(32)->Arg(16)->Arg(8));
SCENES(trle, ->Arg(32)->Arg(16)->Arg(8));
SCENES(libjpeg, );
SCENES(jpeg, ->Arg(32));
SCENES(jrle, ->Arg(32)->Arg(16));
BENCHMARK_CAPTURE(filter, vector, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter, bytewise, false)->Unit(benchmark::kMillisecond);

}  // namespace
