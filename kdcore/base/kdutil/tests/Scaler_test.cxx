/*
 * Checks the Scaler's area averaging against an independent fixed-point reference that is computed
 * pixel by pixel, across pixel formats, scale factors, sub-rectangles, colour maps and byte
 * orders. It also checks which kernel is chosen and the error text, that a request reads only the
 * source span it needs, how ScaledPixelBuffer passes through, caches and converts its pixels, and
 * that nine-slice drawing with zero insets equals plain scaling. Every Scaler is readied through
 * prepare, which sets the source, the destination format and the size, and calls updateKernel
 * before any getImage.
 */
#include <kdutil/ScaledPixelBuffer.h>
#include <kdutil/Scaler.h>

#include <rfb/ColourMap.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Region.h>
#include <rfb/tests/Pixels.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using kdutil::ScaledPixelBuffer;
using kdutil::Scaler;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;
using rfb::testing::randomFill;

namespace {

// Extracts each channel by its shift and mask without scaling it to 8 bits, so a 10-bit channel
// comes out in 0..1023.
rfb::Colour rawChannels(const PixelFormat& pf, uint32_t p) {
  return rfb::Colour(p >> pf.redShift & pf.redMax, p >> pf.greenShift & pf.greenMax,
                     p >> pf.blueShift & pf.blueMax, p >> pf.alphaShift & pf.alphaMax);
}

// The area average of one destination pixel, computed on its own from the definition: the
// horizontal average of each source row it covers, weighted by the row's overlap.
// With raw, the channels are taken as stored, as same-format kernels average them; otherwise
// normalised to 8 bits.
std::vector<int> referencePixel(const ManagedPixelBuffer& src, int sw, int sh, int dw, int dh,
                                int dx, int dy, int nc, bool raw = false) {
  // The divisions by sw and sh are done as multiplications by 2^23 / size and a shift right by 23,
  // with half the divisor added first for rounding. For a 2-pixel-wide source, rx is exactly 2^23
  // / 2, so a row sum of 101 gives 50.
  const int64_t rx = (1 << 23) / sw, ry = (1 << 23) / sh;
  std::vector<int64_t> acc(nc, 0);
  for (int sy = 0; sy < sh; ++sy) {
    // This is the overlap of source row sy with destination row dy, measured in units where a
    // source row is dh tall and a destination row is sh tall. Over all source rows, the overlaps
    // of one destination row add up to sh.
    int64_t v =
        std::min<int64_t>((sy + 1) * dh, (dy + 1) * sh) - std::max<int64_t>(sy * dh, dy * sh);
    // Rows outside the destination row add nothing and are skipped, so the loop reads only the few
    // rows that are covered.
    if (v <= 0) continue;
    std::vector<int64_t> sum(nc, 0);
    for (int sx = 0; sx < sw; ++sx) {
      // This is the same overlap measure across columns. The overlaps of one destination column
      // sum to sw, which is why the row sum is divided by sw below.
      int64_t o =
          std::min<int64_t>((sx + 1) * dw, (dx + 1) * sw) - std::max<int64_t>(sx * dw, dx * sw);
      if (o <= 0) continue;
      uint32_t p = src.getPixel(Point(sx, sy));
      rfb::Colour c =
          raw ? rawChannels(src.getPf(), p) : src.getPf().rgbFromPixel(p, src.getColourMap());
      int ch[4] = {c.r, c.g, c.b, c.a};
      for (int k = 0; k < nc; ++k)
        sum[k] += ch[k] * o;
    }
    // Each row's horizontal average is rounded before it is weighted by its overlap, so the result
    // carries two stages of rounding rather than one exact mean. In the 2x2 to 1x1 example the
    // rows round to 50 and 228, the sum is 278, and the final division gives 139.
    for (int k = 0; k < nc; ++k)
      acc[k] += ((rx * (sum[k] + sw / 2)) >> 23) * v;
  }
  std::vector<int> out(nc);
  for (int k = 0; k < nc; ++k)
    out[k] = static_cast<int>((ry * (acc[k] + sh / 2)) >> 23);
  return out;
}

// Readies s to scale src to dw x dh, into dst's format or, without one, the source's.
void prepare(Scaler& s, const rfb::PixelBuffer& src, int dw, int dh,
             const PixelFormat* dst = nullptr) {
  // The second argument is true only when no destination format is given, and in that case
  // setDstPf is not called.
  s.setSource(&src, dst == nullptr);
  if (dst) s.setDstPf(*dst, nullptr);
  s.setDstSize(dw, dh);
  // updateKernel is called after the format and size are set, which is the order every test here
  // relies on.
  s.updateKernel();
}

// Records the rectangles asked of it.
class RecordingBuffer : public ManagedPixelBuffer {
 public:
  using ManagedPixelBuffer::ManagedPixelBuffer;
  // Each requested rectangle is logged before the read is delegated. This lets a test count the
  // source reads and see their bounds; asked is mutable because this method is const.
  const uint8_t* getPixelsR(const Rect& r, int* stride) const override {
    asked.push_back(r);
    return ManagedPixelBuffer::getPixelsR(r, stride);
  }
  mutable std::vector<Rect> asked;
};

}  // namespace

TEST(Scaler, WorkedExample) {
  // One channel value per pixel: 0, 100 / 200, 255 (blue of rgb888).
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 2, 2));
  // These values fit within the low byte, so only one channel varies and the expected result can
  // be worked out by hand.
  src.setPixel(Point(0, 0), 0);
  src.setPixel(Point(1, 0), 100);
  src.setPixel(Point(0, 1), 200);
  src.setPixel(Point(1, 1), 255);
  Scaler s;
  prepare(s, src, 1, 1);
  // The sentinel shows that getImage overwrote the output.
  uint32_t out = 0xdeadbeef;
  s.getImage(&out, Rect(0, 0, 1, 1));
  // The rows average to 50 and 228 after rounding, and (278 + 1) / 2 rounds down to 139.
  EXPECT_EQ(out, 139u);

  // Scaling up 1x1 to 3x3 repeats the pixel.
  ManagedPixelBuffer one(PixelFormat::rgb565(), Rect(0, 0, 1, 1));
  one.setPixel(Point(0, 0), 0xabcd);
  Scaler up;
  prepare(up, one, 3, 3);
  std::vector<uint16_t> nine(9);
  up.getImage(nine.data(), Rect(0, 0, 3, 3));
  for (uint16_t v : nine)
    EXPECT_EQ(v, 0xabcd);
}

TEST(Scaler, MatchesTheDefinition) {
  struct Case {
    PixelFormat src, dst;
    int nc;
  } cases[] = {
      {PixelFormat::rgb888(), PixelFormat::rgb888(), 3},
      {PixelFormat::rgb565(), PixelFormat::rgb888(), 3},
      {PixelFormat::argb8888(), PixelFormat::argb8888(), 4},
      {PixelFormat::rgb888(), PixelFormat::argb8888(), 4},
  };
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{13, 11, 5, 7}, {5, 3, 17, 9}, {8, 8, 8, 3}, {7, 1, 3, 2}, {31, 17, 31, 16}};
  for (const Case& c : cases)
    for (const Size& z : sizes) {
      // The seed depends on the size, so each size gets its own random content.
      ManagedPixelBuffer src(c.src, Rect(0, 0, z.sw, z.sh));
      randomFill(src, z.sw * 100 + z.dw);
      Scaler s;
      prepare(s, src, z.dw, z.dh, &c.dst);
      ASSERT_TRUE(Scaler::canScale(c.src, c.dst));
      // The whole image, and a part of it, must give the same pixels.
      ManagedPixelBuffer whole(c.dst, Rect(0, 0, z.dw, z.dh));
      int stride;
      uint8_t* wp = whole.getPixelsRW(whole.getRect(), &stride);
      s.getImage(wp, whole.getRect(), stride);
      // The part runs from a third across and halfway down to the bottom-right corner. For 13x11
      // to 5x7 that is Rect(1, 3, 5, 7).
      Rect part(z.dw / 3, z.dh / 2, z.dw, z.dh);
      std::vector<uint32_t> partPixels(part.area());
      // With no stride given, the rows are packed at part.width() pixels each, and the index used
      // below depends on that.
      s.getImage(partPixels.data(), part);
      for (int y = 0; y < z.dh; ++y)
        for (int x = 0; x < z.dw; ++x) {
          // Same-format kernels work on raw values, which are 8-bit channels in these cases.
          std::vector<int> want = referencePixel(src, z.sw, z.sh, z.dw, z.dh, x, y, c.nc);
          rfb::Colour got = c.dst.rgbFromPixel(whole.getPixel(Point(x, y)), nullptr);
          // In every case listed, either the formats are equal or the destination has 8-bit red,
          // so the channel checks run for all of them.
          if (c.src.equal(c.dst) || c.dst.redMax == 255) {
            ASSERT_EQ(got.r, want[0]) << x << "," << y << " sizes " << z.sw << "x" << z.sh << "->"
                                      << z.dw << "x" << z.dh << " src bpp " << int(c.src.bpp);
            ASSERT_EQ(got.g, want[1]);
            ASSERT_EQ(got.b, want[2]);
            if (c.nc == 4) {
              ASSERT_EQ(got.a, want[3]);
            }
          }
          if (part.contains(Point(x, y))) {
            ASSERT_EQ(partPixels[(y - part.y1) * part.width() + x - part.x1],
                      whole.getPixel(Point(x, y)));
          }
        }
    }
}

TEST(Scaler, EveryChannelCaseMatchesTheDefinition) {
  // Source cases that the formats above leave out, each read its own way.
  const PixelFormat argb4444(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15);
  const PixelFormat rgb101010(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0);
  const PixelFormat rgb565be(16, 16, true, true, 31, 63, 31, 11, 5, 0);
  // Green falls as red rises and blue steps by 7, so neighbouring palette indices differ in every
  // channel.
  rfb::ManagedColourMap palette(256);
  for (int i = 0; i < 256; ++i)
    palette.setColour(i, rfb::Colour(i, 255 - i, i * 7 % 256));
  struct Case {
    const char* name;
    PixelFormat src, dst;
    int nc;
    // When raw is true, channels are compared as stored rather than normalised to 8 bits. This is
    // needed for the 10-bit case, where normalising would hide differences.
    bool raw;
  } cases[] = {
      {"averaged alpha", argb4444, PixelFormat::argb8888(), 4, false},
      {"raw channels over 8 bits", rgb101010, rgb101010, 3, true},
      {"colour-mapped", PixelFormat::pal8(), PixelFormat::argb8888(), 4, false},
      {"big-endian", rgb565be, PixelFormat::rgb888(), 3, false},
  };
  // Up, down by more than two pixels per column and row, down by less; and a source so wide that
  // an opaque alpha averages to 254, not 255.
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{5, 3, 17, 9}, {40, 30, 9, 7}, {31, 17, 22, 16}, {30000, 1, 3, 1}};
  for (const Case& c : cases)
    for (const Size& z : sizes) {
      // A colour map is passed only for the colour-mapped source; true-colour sources take none.
      ManagedPixelBuffer src(c.src, Rect(0, 0, z.sw, z.sh), c.src.trueColour ? nullptr : &palette);
      randomFill(src, z.sw + z.dh);
      Scaler s;
      prepare(s, src, z.dw, z.dh, &c.dst);
      ManagedPixelBuffer out(c.dst, Rect(0, 0, z.dw, z.dh));
      int stride;
      uint8_t* op = out.getPixelsRW(out.getRect(), &stride);
      s.getImage(op, out.getRect(), stride);
      for (int y = 0; y < z.dh; ++y)
        for (int x = 0; x < z.dw; ++x) {
          std::vector<int> want = referencePixel(src, z.sw, z.sh, z.dw, z.dh, x, y, c.nc, c.raw);
          uint32_t p = out.getPixel(Point(x, y));
          rfb::Colour got = c.raw ? rawChannels(c.dst, p) : c.dst.rgbFromPixel(p, nullptr);
          std::vector<int> gotChannels = {got.r, got.g, got.b, got.a};
          // For three-channel cases the alpha entry is dropped, so it never takes part in the
          // comparison.
          gotChannels.resize(c.nc);
          ASSERT_EQ(gotChannels, want) << c.name << " at " << x << "," << y << ", " << z.sw << "x"
                                       << z.sh << "->" << z.dw << "x" << z.dh;
        }
    }
}

TEST(Scaler, KernelChoiceAndErrors) {
  EXPECT_FALSE(Scaler::canScale(PixelFormat::argb8888(), PixelFormat::rgb888()));
  EXPECT_TRUE(Scaler::canScale(PixelFormat::rgb565(), PixelFormat::pal8()));
  EXPECT_TRUE(Scaler::canScale(PixelFormat::pal8(), PixelFormat::rgb565()));
  PixelFormat a24(24, 24, false, true, 255, 255, 0, 16, 8, 0, 0, 255);
  EXPECT_FALSE(Scaler::canScale(a24, a24));

  ManagedPixelBuffer src(PixelFormat::argb8888(), Rect(0, 0, 4, 4));
  Scaler s;
  // prepare itself does not throw here; the unsupported pair is reported by getImage, whose
  // message names both formats.
  prepare(s, src, 2, 2, &PixelFormat::rgb888());
  uint32_t out[4];
  try {
    s.getImage(out, Rect(0, 0, 2, 2));
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(),
                 "Scaler error: depth 32 (32 bpp) little-endian argb8888 to depth 24 (32 bpp) "
                 "little-endian rgb888");
  }
  Scaler none;
  // This Scaler has a size but no source. A non-empty request throws, while an empty rectangle
  // returns without touching out.
  none.setDstSize(2, 2);
  EXPECT_THROW(none.getImage(out, Rect(0, 0, 2, 2)), plat::Exception);
  none.getImage(out, Rect(1, 1, 1, 1));  // empty: nothing

  // Equal formats and sizes copy the rows.
  ManagedPixelBuffer same(PixelFormat::rgb888(), Rect(0, 0, 3, 3));
  randomFill(same, 9);
  Scaler copy;
  // The formats and sizes are equal, so the output must match the source pixel for pixel.
  prepare(copy, same, 3, 3);
  std::vector<uint32_t> px(9);
  copy.getImage(px.data(), Rect(0, 0, 3, 3));
  EXPECT_EQ(px[4], same.getPixel(Point(1, 1)));
}

TEST(Scaler, ReadsOnlyTheColumnsItNeeds) {
  RecordingBuffer src(PixelFormat::rgb888(), Rect(0, 0, 100, 50));
  Scaler s;
  prepare(s, src, 30, 20);
  std::vector<uint32_t> out(10 * 5);
  s.getImage(out.data(), Rect(7, 3, 17, 8));
  // The whole needed span is fetched in a single read, not one read per row or column.
  ASSERT_EQ(src.asked.size(), 1u);
  // floor(7 * 100 / 30), floor(3 * 50 / 20), ceil(17 * 100 / 30), ceil(8 * 50 / 20).
  EXPECT_EQ(src.asked[0], Rect(23, 7, 57, 20));
}

TEST(ScaledPixelBuffer, CacheAndPassThrough) {
  // The source rectangle starts at (10, 10), which checks that offsets are handled.
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(10, 10, 50, 30));
  randomFill(src, 3);
  ScaledPixelBuffer sp;
  sp.setSource(&src, true);
  // The scaled buffer is placed at the origin, so its pixel (1, 1) maps to source pixel (11, 11).
  EXPECT_EQ(sp.getRect(), Rect(0, 0, 40, 20));  // takes the source's size
  int stride;
  // Identical pointers show that, at the source's own size, reads pass straight through to the
  // source's memory.
  EXPECT_EQ(sp.getPixelsR(Rect(1, 1, 2, 2), &stride),
            src.getPixelsR(Rect(11, 11, 12, 12), nullptr));

  sp.setSize(20, 10);
  const uint8_t* before = sp.getPixelsR(Rect(0, 0, 20, 10), &stride);
  std::vector<uint8_t> zeros(20 * 10 * 4, 0);
  // After a resize, the buffer holds zeros until something is grabbed. An empty region changes
  // nothing.
  sp.grabRegion(rfb::Region());  // nothing happens
  EXPECT_EQ(std::memcmp(before, zeros.data(), zeros.size()), 0);
  sp.grabAll();
  Scaler ref;
  prepare(ref, src, 20, 10);
  std::vector<uint32_t> want(200);
  // An independent Scaler with the same size gives the expected pixels that grabAll should have
  // cached.
  ref.getImage(want.data(), Rect(0, 0, 20, 10));
  std::vector<uint32_t> got(200);
  sp.getImage(got.data(), Rect(0, 0, 20, 10));
  EXPECT_EQ(got, want);

  sp.setPf(PixelFormat::rgb565(), nullptr);
  sp.grabRegion(rfb::Region(Rect(0, 0, 5, 5)));
  std::vector<uint16_t> small(25);
  sp.getImage(small.data(), Rect(0, 0, 5, 5));
  uint32_t p = want[0];
  // The rgb565 result must equal the rgb888 scaled pixel converted afterwards, with red from bits
  // 16 to 23, green from bits 8 to 15 and blue from bits 0 to 7.
  EXPECT_EQ(small[0], PixelFormat::rgb565().pixelFromRGB(
                          rfb::Colour(p >> 16 & 255, p >> 8 & 255, p & 255), nullptr));
}

TEST(ScaledPixelBuffer, NineSliceWithZeroInsetsStretchesTheImage) {
  ManagedPixelBuffer img(PixelFormat::rgb888(), Rect(0, 0, 4, 4));
  randomFill(img, 5);
  ManagedPixelBuffer a(PixelFormat::rgb888(), Rect(0, 0, 20, 20)),
      b(PixelFormat::rgb888(), Rect(0, 0, 20, 20));
  // With zero insets, the middle slice covers the whole image, so the result must equal drawScaled
  // into the same target rectangle.
  kdutil::drawNineSlice(0, 0, 0, 0, img, a, Rect(2, 3, 12, 9), rfb::pixelOpCopy);
  kdutil::drawScaled(img, img.getRect(), b, Rect(2, 3, 12, 9), rfb::pixelOpCopy);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(a.getPixel(Point(x, y)), b.getPixel(Point(x, y)));
  EXPECT_NE(a.getPixel(Point(5, 5)), 0u);

  // Corners keep their natural size.
  ManagedPixelBuffer c(PixelFormat::rgb888(), Rect(0, 0, 20, 20));
  // Insets of 1 make the 1x1 corners map to the target's corners unscaled.
  kdutil::drawNineSlice(1, 1, 1, 1, img, c, Rect(0, 0, 20, 20), rfb::pixelOpCopy);
  EXPECT_EQ(c.getPixel(Point(0, 0)), img.getPixel(Point(0, 0)));
  EXPECT_EQ(c.getPixel(Point(19, 19)), img.getPixel(Point(3, 3)));
  EXPECT_EQ(c.getPixel(Point(19, 0)), img.getPixel(Point(3, 0)));
}
