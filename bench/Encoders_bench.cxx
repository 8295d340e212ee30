// The Raw and Hextile encoders on a 1920 x 1080 frame of 32 bpp pixels, each next to memcpy of
// the same bytes in the same run. Goals: Raw >= 1 GB/s; Hextile >= 100 Mpixel/s on desktop-like
// content and >= 40 Mpixel/s on photo-like content.

#include <rfbenc/HextileEncoder.h>
#include <rfbenc/RawEncoder.h>

#include <rdr/OutStream.h>
#include <rfbenc/tests/ScreenContent.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;

// Every benchmark here uses one 1920 x 1080 frame at 4 bytes a pixel, so kFrameBytes is 1920 *
// 1080 * 4 = 8,294,400 and each pass counts 2,073,600 pixels as items.
constexpr int W = 1920, H = 1080;
const Rect kFrame(0, 0, W, H);
constexpr int64_t kFrameBytes = int64_t{W} * H * 4;

// Encoder callback that sends every rectangle's output into one memory stream, so only the
// encoder's own work is timed.
class SinkCallback : public rfb::EncoderCallback {
 public:
  rdr::OutStream& startRect(const Rect&, int, bool) override { return out; }
  void endRect(bool) override {}
  uint8_t* getImageBuf(int, int, int, int*) override { return nullptr; }

  // Starts with room for a whole frame plus 1 MiB; encode clears it before each pass, so output
  // never accumulates across iterations.
  rdr::MemOutStream out{kFrameBytes + (1 << 20)};
};

enum class Content { Desktop, Photo };

// Both frames are built and filled once, on the first call, through the comma expression in the
// static initializer; later calls only pick one, so filling is never timed.
const ManagedPixelBuffer& frame(Content c) {
  static ManagedPixelBuffer desktop(PixelFormat::rgb888Native(), kFrame);
  static ManagedPixelBuffer photo(PixelFormat::rgb888Native(), kFrame);
  static bool filled =
      (rfb::testing::fillDesktop(desktop, 1), rfb::testing::fillPhoto(photo, 2), true);
  (void)filled;
  return c == Content::Desktop ? desktop : photo;
}

template <typename E>
void encode(benchmark::State& state, Content c) {
  const ManagedPixelBuffer& pb = frame(c);
  SinkCallback cb;
  E enc(&cb, 0);
  int64_t outBytes = 0;
  for (auto _ : state) {
    cb.out.clear();
    enc.writeRect(kFrame, pb, pb);
    outBytes = cb.out.length();
    benchmark::DoNotOptimize(cb.out.data());
  }
  // Bytes processed count input frame bytes, not output, so these rates compare directly with
  // memcpyFrame; out_bytes reports the encoded size of the last pass.
  state.SetItemsProcessed(state.iterations() * int64_t{W} * H);
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}

void memcpyFrame(benchmark::State& state, Content c) {
  const ManagedPixelBuffer& pb = frame(c);
  std::vector<uint8_t> dst(kFrameBytes);
  int stride;
  const uint8_t* src = pb.getPixelsR(kFrame, &stride);
  for (auto _ : state) {
    std::memcpy(dst.data(), src, kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{W} * H);
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

BENCHMARK_CAPTURE(memcpyFrame, desktop, Content::Desktop);
void raw(benchmark::State& state, Content c) {
  encode<rfb::RawEncoder>(state, c);
}
void hextile(benchmark::State& state, Content c) {
  encode<rfb::HextileEncoder>(state, c);
}

BENCHMARK_CAPTURE(raw, desktop, Content::Desktop);
BENCHMARK_CAPTURE(hextile, desktop, Content::Desktop);
BENCHMARK_CAPTURE(hextile, photo, Content::Photo);

}  // namespace
