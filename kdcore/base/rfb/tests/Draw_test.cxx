// Fills, copies, shapes and compositing on pixel buffers.
#include <rfb/ColourMap.h>
#include <rfb/Composite.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelRows.h>
#include <rfb/UpdateTracker.h>
#include <rfb/tests/Pixels.h>

#include <gtest/gtest.h>

#include <pixman.h>

#include <random>
#include <vector>

using rfb::Colour;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;
using rfb::testing::pixels;
using rfb::testing::randomFill;

namespace {

std::vector<Point> plotted(const ManagedPixelBuffer& pb) {
  std::vector<Point> out;
  for (int y = 0; y < pb.height(); ++y)
    for (int x = 0; x < pb.width(); ++x)
      if (pb.getPixel(Point(x, y))) out.push_back(Point(x, y));
  return out;
}

}  // namespace

// The whole buffer is moved down one row, so row y must now hold old row y - 1, and row 0 must
// keep its old contents; for example after[1*12 + x] is compared with before[0*12 + x].
TEST(Draw, MoveRectAndApplyCopy) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 12, 10));
  randomFill(pb, 1);
  auto before = pixels(pb);
  pb.moveRect(pb.getRect(), Point(0, 1));
  auto after = pixels(pb);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(after[y * 12 + x], before[(y == 0 ? 0 : y - 1) * 12 + x]);
  // Moving right by one column is checked from x = 1 only; column 0 is not checked.
  pb.moveRect(Rect(0, 0, 12, 10), Point(1, 0));
  auto right = pixels(pb);
  for (int y = 0; y < 10; ++y)
    for (int x = 1; x < 12; ++x)
      EXPECT_EQ(right[y * 12 + x], after[y * 12 + x - 1]);
  // This rect lies wholly beyond the 12x10 buffer, so the buffer must come back unchanged.
  pb.moveRect(Rect(100, 100, 110, 110), Point(1, 1));  // outside: nothing
  EXPECT_EQ(pixels(pb), right);

  // Two stacked rects moved down by their own height equal row moves from the bottom up.
  ManagedPixelBuffer a(PixelFormat::rgb565(), Rect(0, 0, 8, 16)),
      b(PixelFormat::rgb565(), Rect(0, 0, 8, 16));
  randomFill(a, 2);
  randomFill(b, 2);
  rfb::UpdateInfo ui;
  // The copied region is rows 4..7 across all eight columns plus rows 8..11 in columns 2..5; with
  // a delta of (0, 4), destination (x, y) takes its pixel from (x, y - 4).
  ui.copied.unite(Rect(0, 4, 8, 8)).unite(Rect(2, 8, 6, 12));
  ui.copyDelta = Point(0, 4);
  a.applyCopy(ui);
  // Rows are walked bottom-up so that each source row is read before it is overwritten; for
  // example row 8 reads row 4 before row 4 takes row 0's pixels, as the overlapping copy must
  // behave.
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 8; ++x)
      if (ui.copied.contains(Point(x, y))) b.setPixel(Point(x, y), b.getPixel(Point(x, y - 4)));
  EXPECT_EQ(pixels(a), pixels(b));
}

TEST(Draw, RotationRoundTrips) {
  for (int bpp : {1, 2, 3, 4}) {
    const int w = 37, h = 53;
    std::vector<uint8_t> src(w * h * bpp), r1(w * h * bpp), r2(w * h * bpp), back(w * h * bpp);
    std::mt19937 rng(bpp);
    for (auto& b : src)
      b = static_cast<uint8_t>(rng());
    // Rotation 2 applied twice gives back the source, and the buffer size stays (w, h).
    rfb::copyPixelsRotated(src.data(), r1.data(), Point(w, h), bpp, 0, 0, 2);
    rfb::copyPixelsRotated(r1.data(), back.data(), Point(w, h), bpp, 0, 0, 2);
    EXPECT_EQ(back, src);
    // 90 degrees: the w x h source becomes h x w.
    rfb::copyPixelsRotated(src.data(), r2.data(), Point(h, w), bpp, 0, 0, 1);
    // dst (x, y) = src (y, w' - 1 - x) with w' = h the destination width.
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < h; ++x)
        ASSERT_EQ(std::memcmp(&r2[(y * h + x) * bpp], &src[((h - 1 - x) * w + y) * bpp], bpp), 0)
            << bpp;
    // Rotation 3, with the size given back as (w, h), undoes rotation 1.
    rfb::copyPixelsRotated(r2.data(), back.data(), Point(w, h), bpp, 0, 0, 3);
    EXPECT_EQ(back, src) << bpp;
  }
}

TEST(Draw, MaskedXorAndGradient) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 8, 4));
  const uint8_t mask[] = {0x10, 0x00, 0xff, 0xff};
  pb.fillMasked(Rect(0, 0, 1, 1), 7, mask, 1, 3);  // bit 3 of the row: value 0x10
  EXPECT_EQ(pb.getPixel(Point(0, 0)), 7u);
  // Clipped on the left: the mask stays aligned with the rect's own top-left.
  pb.fillRect(pb.getRect(), 0);
  const uint8_t m2[] = {0xa0, 0x00};  // 1010 0000 for rect x = -2..6
  // Mask bits are read most-significant first, starting at the rect's own x = -2: bit 0 (x = -2)
  // is set and bit 1 (x = -1) is clear, so only x = 0 (bit 2) gets 9 inside the buffer.
  pb.fillMasked(Rect(-2, 1, 6, 2), 9, m2, 0, 0);
  EXPECT_EQ(pb.getPixel(Point(0, 1)), 9u);  // bit 2
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 0u);
  std::vector<uint32_t> src(8 * 2, 0x123456);
  const uint8_t m3[] = {0xff, 0x01};
  // There is one mask byte per row: 0xff selects all eight pixels of row 2, and 0x01 selects only
  // the last pixel of row 3, x = 7.
  pb.putPixelsMasked(Rect(0, 2, 8, 4), src.data(), m3, 0, 1, 0);
  EXPECT_EQ(pb.getPixel(Point(5, 2)), 0x123456u);
  EXPECT_EQ(pb.getPixel(Point(5, 3)), 0u);
  EXPECT_EQ(pb.getPixel(Point(7, 3)), 0x123456u);
  // The rect is clipped to the 8x4 buffer, leaving only (7, 3); the xor turns 0x123456 into
  // 0xed34a9.
  pb.xorRect(Rect(7, 3, 9, 9), 0xff00ff);
  EXPECT_EQ(pb.getPixel(Point(7, 3)), 0x123456u ^ 0xff00ffu);

  ManagedPixelBuffer g(PixelFormat::rgb888(), Rect(0, 0, 2, 256));
  // A vertical ramp over 256 rows: row y gets y in each channel, so row 128 reads 0x808080 and the
  // last row reaches white.
  g.fillGradient(g.getRect(), Colour(0, 0, 0), Colour(255, 255, 255));
  for (int y = 0; y < 256; ++y)
    EXPECT_EQ(g.getPixel(Point(1, y)), uint32_t(y * 0x010101));
  // A single-row rect gets only the start colour, (10, 20, 30).
  g.fillGradient(Rect(0, 0, 2, 1), Colour(10, 20, 30), Colour(255, 255, 255));
  EXPECT_EQ(g.getPixel(Point(0, 0)), 0x0a141eu);
  g.fillGradient(Rect(0, 0, 2, 3), Colour(255, 0, 0), Colour(0, 0, 0));
  EXPECT_EQ(g.getPixel(Point(0, 1)), 0x800000u);  // 255 + (-255 + 1) / 2, truncated
}

TEST(Draw, LinesAndFrames) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 12, 12));
  // The end point is excluded: (0,0) to (3,0) plots x = 0, 1 and 2.
  pb.drawLine(Point(0, 0), Point(3, 0), 1);
  EXPECT_EQ(plotted(pb), (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}}));
  pb.fillRect(pb.getRect(), 0);
  pb.drawLine(Point(5, 5), Point(5, 5), 1);
  EXPECT_TRUE(plotted(pb).empty());
  // One pixel is plotted per x step, with y rounded: x = 1 gives y = 0.5, plotted at 1; x = 3
  // gives y = 1.5, plotted at 2; x = 4, the end, is left out.
  pb.drawLine(Point(0, 0), Point(4, 2), 1);
  EXPECT_EQ(plotted(pb), (std::vector<Point>{{0, 0}, {1, 1}, {2, 1}, {3, 2}}));
  pb.fillRect(pb.getRect(), 0);
  // Of x = -5..2 on row 3, only x = 0, 1 and 2 fall inside the buffer.
  pb.drawLine(Point(-5, 3), Point(3, 3), 1);  // partly outside: the inside part only
  EXPECT_EQ(plotted(pb).size(), 3u);

  pb.fillRect(pb.getRect(), 0);
  // The outline of a 5x5 square is 4 * 5 - 4 = 16 pixels.
  pb.drawRoundedFrame(Rect(0, 0, 5, 5), 0, 1);
  EXPECT_EQ(plotted(pb).size(), 16u);  // the full square outline
  pb.fillRect(pb.getRect(), 0);
  // Radius 1 drops the four corner pixels: 16 - 4 = 12.
  pb.drawRoundedFrame(Rect(0, 0, 5, 5), 1, 1);
  EXPECT_EQ(plotted(pb).size(), 12u);  // the corners missing
  EXPECT_EQ(pb.getPixel(Point(0, 0)), 0u);
  ManagedPixelBuffer big(PixelFormat::rgb888(), Rect(0, 0, 12, 12)),
      clamp(PixelFormat::rgb888(), Rect(0, 0, 12, 12));
  // A radius of 100 on this 10x6 rect draws the same pixels as radius 3, half the rect's height.
  big.drawRoundedFrame(Rect(0, 0, 10, 6), 100, 1);
  clamp.drawRoundedFrame(Rect(0, 0, 10, 6), 3, 1);
  EXPECT_EQ(pixels(big), pixels(clamp));
  pb.fillRect(pb.getRect(), 0);
  // Only the centre pixel of the 5x5 rect stays 0, so this frame is two pixels thick on each side.
  pb.drawFrame(Rect(1, 1, 6, 6), 1, 2);
  EXPECT_EQ(plotted(pb).size(), 25u - 1u);
}

TEST(Draw, PixelOps) {
  Colour d;
  // With alpha 0 the colour channels become 0, avoiding a division by zero.
  rfb::pixelOpUnpremultiply(Colour(10, 20, 30, 0), d);
  EXPECT_EQ(d, Colour(0, 0, 0, 0));
  // 64 * 255 / 128 is 127.5, which comes out as 128.
  rfb::pixelOpUnpremultiply(Colour(64, 64, 64, 128), d);
  EXPECT_EQ(d, Colour(128, 128, 128, 128));
  rfb::pixelOpGrey(Colour(255, 255, 255, 200), d);
  EXPECT_EQ(d, Colour(255, 255, 255, 200));
  // 255 * 128 / 255 = 128 and 100 * 128 / 255 = 50.2, truncated to 50.
  rfb::pixelOpPremultiply(Colour(255, 100, 0, 128), d);
  EXPECT_EQ(d, Colour(128, 50, 0, 128));
  d = Colour(1, 2, 3, 4);
  // A fully transparent source leaves the destination as it was; an opaque one replaces it
  // entirely.
  rfb::pixelOpBlend(Colour(0, 0, 0, 0), d);
  EXPECT_EQ(d, Colour(1, 2, 3, 4));
  rfb::pixelOpBlend(Colour(9, 8, 7, 255), d);
  EXPECT_EQ(d, Colour(9, 8, 7, 255));
}

// Source-over of premultiplied ARGB equals pixman's OVER operator.
TEST(Draw, BlendMatchesPixmanOver) {
  const int w = 64, h = 64;
  ManagedPixelBuffer src(PixelFormat::argb8888(), Rect(0, 0, w, h)),
      dst(PixelFormat::argb8888(), Rect(0, 0, w, h));
  std::mt19937 rng(3);
  // Each channel is scaled by a / 255 so it never exceeds alpha. About one call in eight overrides
  // this with an opaque random pixel, and about one in eight with all zeros; the zero override is
  // applied second.
  auto premul = [&] {
    uint32_t a = rng() & 0xff, r = (rng() & 0xff) * a / 255, g = (rng() & 0xff) * a / 255,
             b = (rng() & 0xff) * a / 255;
    if (rng() % 8 == 0) a = 255, r = rng() & 0xff, g = rng() & 0xff, b = rng() & 0xff;
    if (rng() % 8 == 0) a = r = g = b = 0;
    return a << 24 | r << 16 | g << 8 | b;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      src.setPixel(Point(x, y), premul());
      dst.setPixel(Point(x, y), premul());
    }
  std::vector<uint32_t> ps(w * h), pd(w * h);
  src.getImage(ps.data(), src.getRect());
  dst.getImage(pd.data(), dst.getRect());
  // pixman wraps ps and pd in place with a row stride of w * 4 bytes, so the OVER result is left
  // in pd after the images are unreferenced.
  pixman_image_t* is = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, ps.data(), w * 4);
  pixman_image_t* id = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, pd.data(), w * 4);
  pixman_image_composite32(PIXMAN_OP_OVER, is, nullptr, id, 0, 0, 0, 0, 0, 0, w, h);
  pixman_image_unref(is);
  pixman_image_unref(id);
  rfb::composite(src, Point(0, 0), dst, dst.getRect(), rfb::pixelOpBlend);
  EXPECT_EQ(pixels(dst), pd);
}

TEST(Draw, CompositeAcrossFormats) {
  // A straightforward reference: every pixel through the colour model.
  PixelFormat formats[] = {PixelFormat::rgb888(),
                           PixelFormat::rgb565(),
                           PixelFormat::argb8888(),
                           PixelFormat(24, 24, false, true, 255, 255, 255, 0, 8, 16),
                           PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
                           PixelFormat::rgb222(),
                           PixelFormat::pal8()};
  rfb::ManagedColourMap cm(256);
  for (int i = 0; i < 256; ++i)
    cm.setColour(i, Colour(i, 255 - i, (i * 7) & 255));
  rfb::PixelOp ops[] = {rfb::pixelOpCopy, rfb::pixelOpBlend, rfb::pixelOpGrey,
                        rfb::pixelOpPremultiply};
  for (const PixelFormat& sf : formats)
    for (const PixelFormat& df : formats)
      for (rfb::PixelOp op : ops) {
        // The 9x7 source and 8x8 destination share cm, so the colour-map format has colours to
        // convert through.
        ManagedPixelBuffer s(sf, Rect(0, 0, 9, 7), &cm), d(df, Rect(0, 0, 8, 8), &cm);
        randomFill(s, 5);
        randomFill(d, 6);
        ManagedPixelBuffer ref(df, Rect(0, 0, 8, 8), &cm);
        // ref starts as an exact copy of d; the expected pixels are then written over it one by
        // one.
        ref.putPixels(ref.getRect(), d.getPixelsR(d.getRect(), nullptr));
        // Source origin (3, 2) lands on (-1, 4): clipped on the left and at the bottom.
        rfb::composite(s, Point(3, 2), d, Rect(-1, 4, 20, 20), op);
        // Blending from a source without alpha is expected to act as a plain copy.
        rfb::PixelOp eff = (op == rfb::pixelOpBlend && !sf.hasAlpha()) ? rfb::pixelOpCopy : op;
        for (int y = 4; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            Point sp(x + 4, y - 2);
            if (sp.x >= 9 || sp.y >= 7) continue;
            uint32_t want;
            if (eff == rfb::pixelOpCopy && sf.equal(df)) {
              want = s.getPixel(sp);
            } else {
              Colour sc = sf.rgbFromPixel(s.getPixel(sp), &cm);
              Colour dc = df.rgbFromPixel(ref.getPixel(Point(x, y)), &cm);
              eff(sc, dc);
              // The result is masked to the destination's bpp, for example 0xffff at 16 bpp.
              want = df.pixelFromColour(dc, &cm) & (df.bpp == 32 ? ~0u : (1u << df.bpp) - 1);
            }
            ref.setPixel(Point(x, y), want);
          }
        ASSERT_EQ(pixels(d), pixels(ref));
      }
}

TEST(Draw, CompositeInPlaceAndBlendMask) {
  ManagedPixelBuffer pb(PixelFormat::argb8888(), Rect(0, 0, 4, 4));
  pb.fillRect(pb.getRect(), 0x80ff6400);
  rfb::composite(pb, Point(0, 0), pb, pb.getRect(), rfb::pixelOpPremultiply);
  // In place: 0xff * 128 / 255 = 0x80 and 0x64 (100) becomes 50 (0x32), while alpha stays 0x80.
  EXPECT_EQ(pb.getPixel(Point(3, 3)), 0x80803200u);

  ManagedPixelBuffer rgb(PixelFormat::rgb888(), Rect(0, 0, 3, 1));
  rgb.fillRect(rgb.getRect(), 0xff102030);
  const uint8_t mask[] = {0, 255, 128};
  // Mask 0 keeps the destination colour, mask 255 gives the colour itself (0xc86432), and mask 128
  // takes a rounded weighted mix, for example red (200*128 + 16*127 + 127) / 255 = 108.
  rgb.blendMask(rgb.getRect(), Colour(200, 100, 50), mask);
  EXPECT_EQ(rgb.getPixel(Point(0, 0)), 0x102030u);  // top byte cleared
  EXPECT_EQ(rgb.getPixel(Point(1, 0)), 0xc86432u);
  EXPECT_EQ(rgb.getPixel(Point(2, 0)),
            uint32_t((200 * 128 + 16 * 127 + 127) / 255 << 16 |
                     (100 * 128 + 32 * 127 + 127) / 255 << 8 | (50 * 128 + 48 * 127 + 127) / 255));
  // Other formats go through the colour model; a translucent colour too.
  ManagedPixelBuffer p565(PixelFormat::rgb565(), Rect(0, 0, 2, 1));
  // mask + 1 supplies {255, 128}, so pixel 0 becomes full white, 0xffff in RGB565.
  p565.blendMask(Rect(0, 0, 2, 1), Colour(255, 255, 255), mask + 1);
  EXPECT_EQ(p565.getPixel(Point(0, 0)), 0xffffu);
  ManagedPixelBuffer translucent(PixelFormat::rgb888(), Rect(0, 0, 1, 1));
  // The fresh buffer reads as opaque black, so the expected result is maskBlend of the translucent
  // colour over black at mask 255.
  translucent.blendMask(translucent.getRect(), Colour(100, 0, 0, 128), mask + 1);
  Colour expect = Colour::maskBlend(Colour(100, 0, 0, 128), Colour(0, 0, 0, 255), 255);
  EXPECT_EQ(translucent.getPixel(Point(0, 0)), uint32_t(expect.r << 16));

  // A colour-map destination without a map receives 0.
  ManagedPixelBuffer pal(PixelFormat::pal8(), Rect(0, 0, 2, 2));
  pal.fillRect(pal.getRect(), 9);
  rfb::composite(rgb, Point(0, 0), pal, pal.getRect(), rfb::pixelOpCopy);
  // The pixel held 9 before; without a map, the copy writes 0.
  EXPECT_EQ(pal.getPixel(Point(1, 0)), 0u);
}
