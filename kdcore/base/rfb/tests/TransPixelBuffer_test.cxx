// Pixel translation against straightforward references of the conversion formulas.
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelRows.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/tests/Pixels.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using rfb::Colour;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;
using rfb::TransPixelBuffer;
using rfb::testing::randomFill;

namespace {

// Reverses the bytes of a 16- or 32-bit pixel value. Any other size is returned unchanged; 24-bit
// values are swapped by the caller.
uint32_t bswapN(uint32_t v, int bpp) {
  if (bpp == 16) return __builtin_bswap16(static_cast<uint16_t>(v));
  if (bpp == 32) return __builtin_bswap32(v);
  return v;
}

// Component-table path: each input component scaled straight to the output component.
uint32_t refComponent(const PixelFormat& in, const PixelFormat& out, uint32_t p) {
  // Scales component v from 0..m to 0..M, rounding to nearest, then moves it to shift s. int64
  // keeps v * M from overflowing for wide components, and a zero max gives 0 for that component.
  // Example: v = 16, m = 31, M = 255 gives (4080 + 15) / 31 = 132.
  auto one = [](uint32_t v, int m, int M, int s) {
    return m ? static_cast<uint32_t>((v * int64_t{M} + m / 2) / m) << s : 0u;
  };
  uint32_t o = one((p >> in.redShift) & in.redMax, in.redMax, out.redMax, out.redShift) +
               one((p >> in.greenShift) & in.greenMax, in.greenMax, out.greenMax, out.greenShift) +
               one((p >> in.blueShift) & in.blueMax, in.blueMax, out.blueMax, out.blueShift);
  // A big-endian output is compared in memory order. 24-bit values swap their first and third
  // bytes and keep the middle one, while 16- and 32-bit values reverse all their bytes.
  if (out.bigEndian)
    o = out.bpp == 24 ? ((o & 0xff00) | (o >> 16 & 0xff) | (o & 0xff) << 16) : bswapN(o, out.bpp);
  return o;
}

// Simple-table path: through 8-bit colour.
uint32_t refSimple(const PixelFormat& in, const PixelFormat& out, uint32_t p,
                   const rfb::ColourMap* inCm, const rfb::ColourMap* outCm) {
  // The reference goes through a Colour, using the input colour map for colour-mapped formats, so
  // it models only translations that take that route.
  Colour c = in.rgbFromPixel(p, inCm);
  return out.pixelFromRGB(c, outCm);
}

// Reads the translated rectangle back row by row. getPixelsR gives a pointer to the rectangle's
// first pixel and a stride counted in pixels, while bpp here is in bytes.
std::vector<uint32_t> translated(const TransPixelBuffer& t, const Rect& r) {
  int bpp = t.getPf().bpp / 8;
  int stride;
  const uint8_t* p = t.getPixelsR(r, &stride);
  std::vector<uint32_t> v;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      v.push_back(rfb::readPixel(p + (y * stride + x) * bpp, bpp));
  return v;
}

// Red sits at shift 0 and blue at 16; the tests below expect sources converted to these formats to
// come out with bytes 0 and 2 swapped.
const PixelFormat kBgrx(32, 24, false, true, 255, 255, 255, 0, 8, 16);
const PixelFormat kRgb24(24, 24, false, true, 255, 255, 255, 0, 8, 16);

}  // namespace

TEST(TransPixelBuffer, ByteShufflePaths) {
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 37, 5));
  randomFill(src, 1);
  TransPixelBuffer t;
  t.setSource(&src);
  EXPECT_NE(t.translateFunction(), nullptr);  // to the default format, bgr233
  t.setPf(PixelFormat::rgb888());
  // With the output set to the source's format, no translation is needed and getPixelsR returns
  // the source's own pixel pointer.
  EXPECT_EQ(t.translateFunction(), nullptr);
  int stride;
  EXPECT_EQ(t.getPixelsR(Rect(1, 1, 3, 3), &stride), src.getPixelsR(Rect(1, 1, 3, 3), nullptr));

  t.setPf(kBgrx);
  EXPECT_EQ(t.translateFunction(), rfb::translate32SwapRB);
  // Rect(1, 1, 36, 5) is 35 wide, so entry i is source pixel (1 + i % 35, 1 + i / 35).
  auto out = translated(t, Rect(1, 1, 36, 5));
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t p = src.getPixel(Point(1 + i % 35, 1 + i / 35));
    // Bytes 1 and 3 stay and bytes 0 and 2 swap, so 0x11223344 becomes 0x11443322.
    ASSERT_EQ(out[i], (p & 0xff00ff00) | (p >> 16 & 0xff) | (p & 0xff) << 16);
  }

  t.setPf(kRgb24);
  // The expected value has nothing above bit 23: the source's top byte, which randomFill also
  // fills, is dropped in the 24-bit output.
  EXPECT_EQ(t.translateFunction(), rfb::translate32to24);
  out = translated(t, Rect(0, 0, 37, 5));
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t p = src.getPixel(Point(i % 37, i / 37));
    ASSERT_EQ(out[i], (p >> 16 & 0xff) | (p & 0xff00) | (p & 0xff) << 16);
  }

  ManagedPixelBuffer src24(PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0),
                           Rect(0, 0, 23, 3));
  randomFill(src24, 2);
  TransPixelBuffer t24;
  // Here the format is set before the source; either order works, because the tables are picked
  // once both are known.
  t24.setPf(kBgrx);
  t24.setSource(&src24);
  EXPECT_EQ(t24.translateFunction(), rfb::translate24to32);
  out = translated(t24, Rect(2, 0, 23, 3));
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t p = src24.getPixel(Point(2 + i % 21, i / 21));
    ASSERT_EQ(out[i], (p >> 16 & 0xff) | (p & 0xff00) | (p & 0xff) << 16);
  }
}

// Each output format must match refComponent for every pixel. The list includes big-endian 16-,
// 24- and 32-bit formats and a 30-deep one with 10-bit components.
TEST(TransPixelBuffer, ComponentTablesMatchTheFormula) {
  PixelFormat outs[] = {PixelFormat::rgb565(),
                        PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
                        PixelFormat::rgb222(),
                        PixelFormat(24, 24, true, true, 255, 255, 255, 16, 8, 0),
                        PixelFormat(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0),
                        PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)};
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 19, 7));
  randomFill(src, 3);
  for (const PixelFormat& out : outs) {
    TransPixelBuffer t;
    t.setSource(&src);
    t.setPf(out);
    ASSERT_NE(t.translateFunction(), nullptr);
    auto got = translated(t, src.getRect());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], refComponent(src.getPf(), out, src.getPixel(Point(i % 19, i / 19)))) << i;
  }
  // 31 levels to 255: 0, 255 and 16 -> 132.
  PixelFormat in16 = PixelFormat::rgb555();
  ManagedPixelBuffer s16(in16, Rect(0, 0, 3, 1));
  s16.setPixel(Point(0, 0), 0);
  s16.setPixel(Point(1, 0), 31 << 10);
  s16.setPixel(Point(2, 0), 16 << 10);
  // This buffer is built with true. The three expected reds follow refComponent's rounding: 0, 31
  // and 16 out of 31 give 0, 255 and 132 out of 255.
  TransPixelBuffer comp(true);
  comp.setSource(&s16);
  comp.setPf(PixelFormat::rgb888());
  EXPECT_EQ(translated(comp, s16.getRect()), (std::vector<uint32_t>{0, 255u << 16, 132u << 16}));
}

TEST(TransPixelBuffer, SimpleTablesMatchTheFormula) {
  ManagedPixelBuffer s16(PixelFormat::rgb565(), Rect(0, 0, 64, 8));
  // A 16-bit source goes through the simple tables to each output, and every pixel is compared
  // with refSimple.
  randomFill(s16, 4);
  PixelFormat outs[] = {PixelFormat::rgb888(), PixelFormat::rgb555(), PixelFormat::rgb222(),
                        PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0), kRgb24};
  for (const PixelFormat& out : outs) {
    TransPixelBuffer t;
    t.setSource(&s16);
    t.setPf(out);
    auto got = translated(t, s16.getRect());
    // Only the low out.bpp bits are compared, which is 24 for kRgb24.
    uint32_t mask = out.bpp == 32 ? ~0u : (1u << out.bpp) - 1;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i],
                refSimple(s16.getPf(), out, s16.getPixel(Point(i % 64, i / 64)), nullptr, nullptr) &
                    mask);
  }
  // Colour-map input through its map.
  rfb::ManagedColourMap cm(256);
  // Each entry gets a different red, green and blue, so a wrong index shows up in the output.
  for (int i = 0; i < 256; ++i)
    cm.setColour(i, Colour(i, (i * 3) & 255, 255 - i));
  ManagedPixelBuffer pal(PixelFormat::pal8(), Rect(0, 0, 16, 16), &cm);
  // randomFill masks to 8 bits, so every value is a valid index into the 256-entry map.
  randomFill(pal, 5);
  TransPixelBuffer t;
  t.setPf(PixelFormat::rgb565());
  t.setSource(&pal);
  auto got = translated(t, pal.getRect());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], refSimple(pal.getPf(), PixelFormat::rgb565(),
                                pal.getPixel(Point(i % 16, i / 16)), &cm, nullptr));
  // Both colour-mapped with equal bpp and no override: the source's own pixels.
  TransPixelBuffer same;
  same.setPf(PixelFormat::pal8());
  same.setSource(&pal);
  EXPECT_EQ(same.translateFunction(), nullptr);
  // With no override set, the buffer reports the source's own map.
  EXPECT_EQ(same.getColourMap(), &cm);
}

TEST(TransPixelBuffer, ReducedFormat) {
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 16, 16));
  randomFill(src, 6);
  TransPixelBuffer t;
  PixelFormat r555 = PixelFormat::rgb555();
  // The reduced format limits the output levels even when the output format equals the source's. A
  // format that is not true colour is refused, so rgb555 stays in force.
  t.setReducedFormat(r555);
  t.setReducedFormat(PixelFormat::pal8());  // ignored: not true colour
  t.setPf(PixelFormat::rgb888());
  t.setSource(&src);
  ASSERT_NE(t.translateFunction(), nullptr);  // same format, but fewer levels
  auto got = translated(t, src.getRect());
  for (size_t i = 0; i < got.size(); ++i) {
    uint32_t p = src.getPixel(Point(i % 16, i / 16)), want = 0;
    for (int s : {16, 8, 0}) {
      // Each 8-bit component is rounded to 5 bits and expanded back. For example, 200 gives (6200
      // + 127) / 255 = 24, and then (6120 + 15) / 31 = 197.
      int c = p >> s & 255, e = (c * 31 + 127) / 255;
      want |= uint32_t((255 * e + 15) / 31) << s;
    }
    ASSERT_EQ(got[i], want);
  }
  std::set<uint32_t> levels;
  for (uint32_t v : got)
    levels.insert(v & 0xff);
  // Five bits allow at most 32 distinct values in the low byte.
  EXPECT_LE(levels.size(), 32u);
}

TEST(TransPixelBuffer, ColourMapOutput) {
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 4, 1));
  src.setPixel(Point(0, 0), 0xffffff);
  src.setPixel(Point(1, 0), 0);
  src.setPixel(Point(2, 0), 0xff0000);
  src.setPixel(Point(3, 0), 0x336699);
  TransPixelBuffer t;
  t.setSource(&src);
  // A pal8 output with no map gets a 216-entry cube with six levels per component. Traced from the
  // expected values, the index is r * 36 + g * 6 + b on levels 0 to 5. White is 5 * 36 + 5 * 6 + 5
  // = 215, black is 0, and pure red is 5 * 36 = 180.
  t.setPf(PixelFormat::pal8());
  const rfb::ColourMap* cube = t.getColourMap();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->size(), 216);
  EXPECT_TRUE(cube->isOrthogonal());
  auto got = translated(t, src.getRect());
  EXPECT_EQ(got[0], 215u);
  EXPECT_EQ(got[1], 0u);
  EXPECT_EQ(got[2], 180u);
  EXPECT_EQ(got[3], uint32_t(cube->lookup(Colour(0x33, 0x66, 0x99))));

  // A non-orthogonal override goes through the cube to the map's nearest entry.
  rfb::ManagedColourMap grey(4);
  for (int i = 0; i < 4; ++i)
    grey.setColour(i, Colour(i * 85, i * 85, i * 85));
  // The override holds four greys at 0, 85, 170 and 255; white maps to entry 3 and black to entry
  // 0.
  t.setColourMap(&grey);
  EXPECT_EQ(t.getColourMap(), &grey);
  got = translated(t, src.getRect());
  EXPECT_EQ(got[0], 3u);
  EXPECT_EQ(got[1], 0u);
  // 16 bpp input takes one table to the nearest entry.
  ManagedPixelBuffer s16(PixelFormat::rgb565(), Rect(0, 0, 1, 1));
  s16.setPixel(Point(0, 0), 0xffff);
  TransPixelBuffer t16;
  // An 8-bit colour-mapped format of depth 3 gives 2 levels per component and so a map of 8
  // entries. White 0xffff maps to the last entry, 7.
  t16.setPf(PixelFormat(8, 3, false, false, 0, 0, 0, 0, 0, 0));
  t16.setSource(&s16);
  EXPECT_EQ(t16.getColourMap()->size(), 8);  // depth 3: 2 levels
  EXPECT_EQ(translated(t16, s16.getRect())[0], 7u);
}

// With no source, no tables are built even though the format and map are set. Setting a source
// builds them and makes the buffer's rectangle follow the source's, and a null source leaves an
// empty rectangle.
TEST(TransPixelBuffer, NoTablesWithoutSource) {
  TransPixelBuffer t;
  t.setPf(PixelFormat::rgb565());
  rfb::ManagedColourMap cm(2);
  t.setColourMap(&cm);
  EXPECT_EQ(t.translateFunction(), nullptr);
  ManagedPixelBuffer src(PixelFormat::rgb888(), Rect(0, 0, 2, 2));
  t.setSource(&src);
  EXPECT_NE(t.translateFunction(), nullptr);
  EXPECT_EQ(t.getRect(), src.getRect());
  t.setSource(nullptr);
  EXPECT_EQ(t.getRect(), Rect());
}

// A destination with a stride wider than the rectangle gets exactly the rows of the rectangle,
// for every translation path, and nothing is written past the last row's end.
TEST(TransPixelBuffer, ImageIntoWiderDestination) {
  const PixelFormat outputs[] = {PixelFormat::rgb888(), kBgrx, kRgb24, PixelFormat::rgb565(),
                                 PixelFormat()};
  const PixelFormat sources[] = {PixelFormat::rgb888(), kRgb24, PixelFormat::rgb565()};
  const Rect r(3, 2, 40, 9);
  // The stride, in pixels, is 7 more than the rectangle's 37-pixel width; the rectangle is 7 rows
  // high.
  const int stride = r.width() + 7;
  for (const PixelFormat& inPf : sources) {
    ManagedPixelBuffer src(inPf, Rect(0, 0, 45, 11));
    randomFill(src, 7);
    for (const PixelFormat& outPf : outputs) {
      TransPixelBuffer t;
      t.setSource(&src);
      t.setPf(outPf);
      const int bpp = outPf.bpp / 8;
      // The exact size: the last row ends the buffer, so ASan sees any write past it.
      std::vector<uint8_t> dst((stride * (r.height() - 1) + r.width()) * bpp, 0xA5);
      // getImage takes the stride in pixels, as the offsets (y * stride + x) * bpp below assume.
      // The reference it is checked against is the same rectangle read back through getPixelsR.
      t.getImage(dst.data(), r, stride);
      auto expected = translated(t, r);
      for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
          ASSERT_EQ(rfb::readPixel(dst.data() + (y * stride + x) * bpp, bpp),
                    expected[y * r.width() + x])
              << inPf.bpp << "->" << outPf.bpp << " at " << x << "," << y;
      // The gap between rows is left alone.
      for (int y = 0; y + 1 < r.height(); ++y)
        for (int i = r.width() * bpp; i < stride * bpp; ++i)
          ASSERT_EQ(dst[y * stride * bpp + i], 0xA5);
    }
  }
}
