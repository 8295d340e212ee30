// The pixel model on a 1920 x 1080 frame, each figure next to the same work done by the plain
// reference (memcpy, memcmp, pixman) in the same run. Goals: byte shuffles >= 1 Gpixel/s, table
// translation >= 300 Mpixel/s, an unchanged frame compared in <= 5 ms near memcmp speed, region
// operations within ~10 % of pixman, row copies near memcpy, rotation >= 200 Mpixel/s, the
// scaler >= 100 Mpixel/s.

#include <kdutil/Scaler.h>

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelBufferComparer.h>
#include <rfb/PixelRows.h>
#include <rfb/Region.h>
#include <rfb/TransPixelBuffer.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;

// One frame is 1920 × 1080 = 2 073 600 pixels.
constexpr int W = 1920, H = 1080;
const Rect kFrame(0, 0, W, H);

// Random bytes are written four at a time over stride × height × bytes-per-pixel bytes. With 1080
// rows, that size is a multiple of four for any pixel size, so no tail bytes are left unwritten.
void randomFill(ManagedPixelBuffer& pb, uint32_t seed) {
  std::mt19937 rng(seed);
  int stride;
  uint8_t* p = pb.getPixelsRW(pb.getRect(), &stride);
  size_t n = static_cast<size_t>(stride) * pb.height() * pb.bytesPerPixel();
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = rng();
    std::memcpy(p + i, &v, 4);
  }
}

// Items are iterations × pixels per frame, so results read as pixels per second.
void setPixels(benchmark::State& state, int64_t perIteration) {
  state.SetItemsProcessed(state.iterations() * perIteration);
}

// Translation: one frame per iteration through TransPixelBuffer::getImage.
void translate(benchmark::State& state, const PixelFormat& in, const PixelFormat& out) {
  ManagedPixelBuffer src(in, kFrame);
  randomFill(src, 1);
  rfb::TransPixelBuffer t;
  t.setSource(&src);
  t.setPf(out);
  // The destination has four bytes per pixel, the largest size among the output formats used.
  std::vector<uint8_t> dst(static_cast<size_t>(W) * H * 4);
  for (auto _ : state) {
    t.getImage(dst.data(), kFrame);
    benchmark::DoNotOptimize(dst.data());
  }
  setPixels(state, int64_t{W} * H);
}

const PixelFormat kBgrx(32, 24, false, true, 255, 255, 255, 0, 8, 16);
// This format's arguments differ from kBgrx's only in the first value, 24 against 32.
const PixelFormat kRgb24(24, 24, false, true, 255, 255, 255, 0, 8, 16);

void BM_TranslateSwapRB(benchmark::State& s) {
  translate(s, PixelFormat::rgb888(), kBgrx);
}
void BM_Translate32to24(benchmark::State& s) {
  translate(s, PixelFormat::rgb888(), kRgb24);
}
void BM_Translate24to32(benchmark::State& s) {
  translate(s, PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), kBgrx);
}
void BM_TranslateTable32to16(benchmark::State& s) {
  translate(s, PixelFormat::rgb888(), PixelFormat::rgb565());
}
void BM_TranslateTable32to8(benchmark::State& s) {
  translate(s, PixelFormat::rgb888(), PixelFormat::rgb222());
}
void BM_TranslateTable16to32(benchmark::State& s) {
  translate(s, PixelFormat::rgb565(), PixelFormat::rgb888());
}
// The reference copies the whole 32 bpp frame of 8 294 400 bytes.
void BM_TranslateReferenceMemcpy(benchmark::State& state) {
  std::vector<uint8_t> a(static_cast<size_t>(W) * H * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  setPixels(state, int64_t{W} * H);
}
// The reference is registered first, so it prints above the figures that are compared with it.
BENCHMARK(BM_TranslateReferenceMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateSwapRB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Translate32to24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Translate24to32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateTable32to16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateTable32to8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateTable16to32)->Unit(benchmark::kMillisecond);

// Comparison of an unchanged frame against the reference copy, and memcmp of the same bytes.
void BM_CompareUnchangedFrame(benchmark::State& state) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), kFrame);
  randomFill(pb, 2);
  rfb::PixelBufferComparer cmp;
  cmp.setPixelBuffer(&pb);
  rfb::UpdateInfo first;
  // One comparison before timing gives the comparer a copy of the frame. In the loop, every
  // compare then meets an unchanged frame.
  cmp.compare(first);
  for (auto _ : state) {
    rfb::UpdateInfo ui;
    // Marking the whole frame as changed makes the comparer examine every pixel. After the
    // compare, an unchanged frame must leave the region empty.
    ui.changed = rfb::Region(kFrame);
    cmp.compare(ui);
    if (!ui.changed.isEmpty()) state.SkipWithError("frame reported changed");
  }
  setPixels(state, int64_t{W} * H);
}
void BM_CompareReferenceMemcmp(benchmark::State& state) {
  // b is a copy of a, so memcmp has to scan all 8 294 400 bytes.
  std::vector<uint8_t> a(static_cast<size_t>(W) * H * 4, 7), b(a);
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
  setPixels(state, int64_t{W} * H);
}
BENCHMARK(BM_CompareReferenceMemcmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareUnchangedFrame)->Unit(benchmark::kMillisecond);

// Region operations on regions of about n boxes, against pixman called directly.
std::vector<Rect> scattered(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Rect> rects;
  for (int i = 0; i < n; ++i) {
    // x is at most W − 21 = 1899 and the width at most 20, so each rectangle ends by 1919 and
    // stays inside the frame. The same holds for y.
    int x = rng() % (W - 20), y = rng() % (H - 20);
    rects.push_back(Rect(x, y, x + 1 + rng() % 20, y + 1 + rng() % 20));
  }
  return rects;
}

void BM_RegionOps(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  rfb::Region a = rfb::Region::fromRects(scattered(n, 3)),
              b = rfb::Region::fromRects(scattered(n, 4));
  for (auto _ : state) {
    rfb::Region u = a.united(b);
    rfb::Region i = a.intersected(b);
    rfb::Region d = a.subtracted(b);
    d.translate(Point(3, 5));
    benchmark::DoNotOptimize(u.numRects() + i.numRects() + d.numRects());
  }
  // The reported box count is that of the merged region a. It can differ from n where the random
  // rectangles overlap or touch.
  state.counters["boxes"] = a.numRects();
}
void BM_RegionOpsReferencePixman(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  rfb::Region a = rfb::Region::fromRects(scattered(n, 3)),
              b = rfb::Region::fromRects(scattered(n, 4));
  for (auto _ : state) {
    // The pixman regions are set up and freed inside each iteration, as the Region results are
    // made and destroyed there too.
    pixman_region16_t u, i, d;
    pixman_region_init(&u);
    pixman_region_init(&i);
    pixman_region_init(&d);
    // The reference works on the same two regions as BM_RegionOps, taken through pixman().
    pixman_region_union(&u, a.pixman(), b.pixman());
    pixman_region_intersect(&i, a.pixman(), b.pixman());
    pixman_region_subtract(&d, a.pixman(), b.pixman());
    pixman_region_translate(&d, 3, 5);
    benchmark::DoNotOptimize(pixman_region_n_rects(&u) + pixman_region_n_rects(&i) +
                             pixman_region_n_rects(&d));
    pixman_region_fini(&u);
    pixman_region_fini(&i);
    pixman_region_fini(&d);
  }
  state.counters["boxes"] = a.numRects();
}
BENCHMARK(BM_RegionOpsReferencePixman)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RegionOps)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Row copies of a frame-sized rectangle with a wider stride, and memcpy of the same rows.
void BM_CopyPixelRows(benchmark::State& state) {
  // The stride is 64 pixels (256 bytes) wider than a row, so every row copy must step over a gap.
  const int stride = W + 64;
  std::vector<uint8_t> a(static_cast<size_t>(stride) * H * 4, 3), b(a.size());
  for (auto _ : state) {
    rfb::copyPixelRows(a.data(), b.data(), W, H, 4, stride, stride);
    benchmark::DoNotOptimize(b.data());
  }
  setPixels(state, int64_t{W} * H);
}
void BM_CopyRowsReferenceMemcpy(benchmark::State& state) {
  const int stride = W + 64;
  std::vector<uint8_t> a(static_cast<size_t>(stride) * H * 4, 3), b(a.size());
  for (auto _ : state) {
    // This is 1080 separate copies of 1920 × 4 = 7680 bytes each.
    for (int y = 0; y < H; ++y)
      std::memcpy(b.data() + static_cast<size_t>(y) * stride * 4,
                  a.data() + static_cast<size_t>(y) * stride * 4, W * 4);
    benchmark::DoNotOptimize(b.data());
  }
  setPixels(state, int64_t{W} * H);
}
BENCHMARK(BM_CopyRowsReferenceMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPixelRows)->Unit(benchmark::kMillisecond);

// Rotation of a 32 bpp frame by 90, 180 and 270 degrees.
void BM_Rotate(benchmark::State& state) {
  int orientation = static_cast<int>(state.range(0));
  std::vector<uint8_t> a(static_cast<size_t>(W) * H * 4, 5), b(a.size());
  // Orientations 1 and 3 swap the dimensions to 1080 × 1920. Orientation 2 keeps 1920 × 1080.
  Point size = orientation % 2 ? Point(H, W) : Point(W, H);
  for (auto _ : state) {
    rfb::copyPixelsRotated(a.data(), b.data(), size, 4, 0, 0, orientation);
    benchmark::DoNotOptimize(b.data());
  }
  // Every orientation is counted as W × H pixels, so the three results compare directly.
  setPixels(state, int64_t{W} * H);
}
BENCHMARK(BM_Rotate)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The scaler: a frame to 1280 x 720 and to 2/3 of that again, counted in source pixels.
void BM_Scale(benchmark::State& state, const PixelFormat& in, const PixelFormat& out, int dw,
              int dh) {
  ManagedPixelBuffer src(in, kFrame);
  randomFill(src, 6);
  kdutil::Scaler s;
  s.setSource(&src, false);
  s.setDstPf(out, nullptr);
  s.setDstSize(dw, dh);
  // The kernel is rebuilt after the source, format and size are set, and before the first
  // getImage.
  s.updateKernel();
  // For example, 1280 × 720 at four bytes per pixel is 3 686 400 bytes.
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 4);
  for (auto _ : state) {
    s.getImage(dst.data(), Rect(0, 0, dw, dh));
    benchmark::DoNotOptimize(dst.data());
  }
  // Counting source pixels gives a downscale and an upscale the same item count of 2 073 600 per
  // frame.
  setPixels(state, int64_t{W} * H);
}
void BM_ScaleSameFormat(benchmark::State& s) {
  BM_Scale(s, PixelFormat::rgb888(), PixelFormat::rgb888(), 1280, 720);
}
void BM_ScaleToAlpha(benchmark::State& s) {
  BM_Scale(s, PixelFormat::rgb888(), PixelFormat::argb8888(), 1280, 720);
}
void BM_ScaleConvert(benchmark::State& s) {
  BM_Scale(s, PixelFormat::rgb888(), PixelFormat::rgb565(), 1280, 720);
}
void BM_ScaleUp(benchmark::State& s) {
  // 2560 × 1440 is 4/3 of the source on each side, so this case enlarges the frame.
  BM_Scale(s, PixelFormat::rgb888(), PixelFormat::rgb888(), 2560, 1440);
}
BENCHMARK(BM_ScaleSameFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleToAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleUp)->Unit(benchmark::kMillisecond);

}  // namespace
