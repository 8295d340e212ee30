/*
 * Checks cursor images: building, cropping, two-colour bitmaps, alpha and mask conversion,
 * equality, outlining and drawing onto a buffer. It also checks an overlay buffer that shows a
 * cursor over a source. Cursors are built from rows of text by maskCursor and read back as text by
 * picture, so expected shapes appear as text pictures.
 */
#include <rfb/Cursor.h>
#include <rfb/CursorOverlayPixelBuffer.h>
#include <rfb/tests/Pixels.h>

#include <gtest/gtest.h>

#include <string>

namespace rfb {
namespace {

const PixelFormat& rgb = PixelFormat::rgb888Native();
const PixelFormat& argb = PixelFormat::argb8888Native();

// A mask cursor drawn from rows of text: '.' hidden, other characters visible pixels whose value
// is the character.
std::unique_ptr<CursorWithMask> maskCursor(const std::vector<std::string>& rows,
                                           Point hotspot = Point()) {
  // The image rect starts at -hotspot, so the hotspot is pixel (0, 0); hotspot (2, 2) on 5 x 5
  // rows gives Rect(-2, -2, 3, 3).
  int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  auto cursor = std::make_unique<CursorWithMask>(
      rgb, nullptr, Rect(-hotspot.x, -hotspot.y, w - hotspot.x, h - hotspot.y));
  CursorWithMask& c = *cursor;
  std::fill(c.mask.begin(), c.mask.end(), 0);
  c.image.fillRect(c.image.getRect(), 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (rows[y][x] != '.') {
        c.image.setPixel(Point(x - hotspot.x, y - hotspot.y), static_cast<uint8_t>(rows[y][x]));
        // Each mask row has maskRowBytes bytes, most significant bit first, so x = 1 sets 0x40 of
        // the row's first byte.
        c.mask[y * c.maskRowBytes() + x / 8] |= 0x80 >> (x % 8);
      }
  return cursor;
}

std::vector<std::string> picture(const CursorWithMask& c, uint32_t black, uint32_t white) {
  std::vector<std::string> rows;
  const Rect& r = c.image.getRect();
  for (int y = 0; y < r.height(); y++) {
    std::string row;
    for (int x = 0; x < r.width(); x++) {
      bool shown = c.mask[y * c.maskRowBytes() + x / 8] & (0x80 >> (x % 8));
      uint32_t v = c.image.getPixel(Point(r.x1 + x, r.y1 + y));
      // K is the black value, W the white one, ? any other visible pixel, and . a pixel outside
      // the mask.
      row += !shown ? '.' : v == black ? 'K' : v == white ? 'W' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Cursor, Arrow) {
  ArrowCursor arrow(12, rgb, nullptr);
  EXPECT_EQ(arrow.image.getRect(), Rect(0, 0, 12, 21));
  std::vector<std::string> expected = {
      "K...........", "KK..........", "KWK.........", "KWWK........", "KWWWK.......",
      "KWWWWK......", "KWWWWWK.....", "KWWWWWWK....", "KWWWWWWWK...", "KWWWWWWWWK..",
      "KWWWWWWWWWK.", "KWWWWWWKKKKK", "KWWWKWWK....", "KWWKKWWK....", "KWK..KWWK...",
      "KK...KWWK...", "K.....KWWK..", "......KWWK..", ".......KWWK.", ".......KWWK.",
      "........KK.."};
  EXPECT_EQ(picture(arrow, 0, 0xffffff), expected);
}

TEST(Cursor, CropKeepsTheHotspot) {
  auto outside = maskCursor({"ab", "cd"}, Point(5, -3));
  outside->crop();
  // Hotspot (5, -3) puts the 2 x 2 image at Rect(-5, 3, -3, 5). Its nearest image pixel is (1, 0),
  // so the cropped rect moves to x1 = -1, y1 = 0.
  EXPECT_EQ(outside->image.getRect(), Rect(-1, 0, 1, 2));  // hotspot on the nearest edge pixel

  std::vector<std::string> rows(10, "..........");
  rows[5] = ".....xx...", rows[6] = ".....xx...";
  auto block = maskCursor(rows);
  block->crop();
  // Cropping keeps the hotspot (0, 0) inside, so the rect reaches from it to the 2 x 2 block at
  // (5, 5) rather than holding the block alone.
  EXPECT_EQ(block->image.getRect(), Rect(0, 0, 7, 7));
  EXPECT_EQ(block->image.getPixel(Point(6, 6)), uint32_t{'x'});
  EXPECT_EQ(picture(*block, 0, 0)[6], ".....??");

  auto none = maskCursor({"...", "..."});
  none->crop();
  EXPECT_TRUE(none->image.getRect().isEmpty());
}

TEST(Cursor, Bitmap) {
  Colour c0, c1;
  // Three visible colours cannot fit a two-colour bitmap, so the result is null.
  EXPECT_EQ(maskCursor({"ab", "c."})->getBitmap(&c0, &c1), nullptr);
  auto one = maskCursor({"aa", ".a"});
  std::unique_ptr<uint8_t[]> bits = one->getBitmap(&c0, &c1);
  ASSERT_NE(bits, nullptr);
  // With one colour, every visible pixel is colour 0 and c1 is black. The pixel value 'a' lands in
  // the blue byte of the native rgb888 format.
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(c0, Colour(0, 0, 'a'));
  EXPECT_EQ(c1, Colour(0, 0, 0));
  bits = maskCursor({"ab", "b."})->getBitmap(&c0, &c1);
  // a maps to bit 0 and b to bit 1, most significant bit first: row 0 has b at x = 1, giving 0x40,
  // and row 1 has b at x = 0, giving 0x80.
  EXPECT_EQ(bits[0], 0x40);
  EXPECT_EQ(bits[1], 0x80);
  EXPECT_EQ(c1, Colour(0, 0, 'b'));
}

TEST(Cursor, AlphaThresholdAndConversions) {
  for (uint32_t alpha : {128u, 129u}) {
    CursorWithAlpha a(argb, Rect(0, 0, 2, 2));
    a.image.fillRect(a.image.getRect(), alpha << 24 | 0x404040);
    CursorWithMask m(rgb, nullptr, Rect());
    a.convertToMask(m);
    EXPECT_EQ(m.image.getRect(), a.image.getRect());
    // Only alpha above 128 shows a pixel: 129 sets both bits of row 0 (0xc0), while 128 sets none.
    EXPECT_EQ(m.mask[0], alpha > 128 ? 0xc0 : 0) << alpha;
  }
  auto m = maskCursor({"a.", ".b"});
  CursorWithAlpha a(argb, Rect());
  m->convertToAlpha(a);
  EXPECT_EQ(a.image.getPixel(Point(1, 0)), 0u);  // transparent and black outside the mask
  EXPECT_EQ(a.image.getPixel(Point(0, 0)), 0xff000000u | 'a');
}

TEST(Cursor, Equality) {
  auto a = maskCursor({"a.", ".b"}), b = maskCursor({"a.", ".b"});
  b->image.setPixel(Point(1, 0), 'z');  // hidden
  EXPECT_TRUE(a->equals(*b));
  b->image.setPixel(Point(0, 0), 'z');
  EXPECT_FALSE(a->equals(*b));
  std::unique_ptr<Cursor> copy = a->clone();
  EXPECT_TRUE(copy->equals(*a));

  CursorWithAlpha x(argb, Rect(0, 0, 1, 1)), y(PixelFormat::abgr8888Native(), Rect(0, 0, 1, 1));
  x.image.setPixel(Point(), 0);
  y.image.setPixel(Point(), 0);
  // Both pixels are 0 but the pixel formats differ, so the cursors are unequal.
  EXPECT_FALSE(x.equals(y));
  EXPECT_TRUE(x.clone()->equals(x));
  EXPECT_FALSE(x.equals(*a));
}

TEST(Cursor, OutlineAroundInvertedShapes) {
  auto c = maskCursor({".....", ".....", "..K..", ".....", "....."});
  c->image.setPixel(Point(2, 2), 0);
  c->addOutline(0xffffff);
  // The outline covers only the four direct neighbours of the visible pixel, not the diagonals.
  EXPECT_EQ(picture(*c, 0, 0xffffff),
            (std::vector<std::string>{".....", "..W..", ".WKW.", "..W..", "....."}));
}

TEST(Cursor, Rendering) {
  ManagedPixelBuffer fb(rgb, Rect(0, 0, 10, 10));
  fb.fillRect(fb.getRect(), 0x0000ff);
  CursorWithAlpha half(argb, Rect(-1, -1, 1, 1));
  half.image.fillRect(half.image.getRect(), 0x80800000);  // half-transparent red
  half.renderOnto(fb, Point(5, 5));
  // Over blue 0x0000ff, red is 0x80 + 0 = 0x80 and blue is 0 + 0xff * (255 - 0x80) / 255 = 0x7f.
  EXPECT_EQ(fb.getPixel(Point(4, 4)), 0x80007fu);
  // The cursor covers only (4, 4) to (5, 5), so (6, 6) keeps the background.
  EXPECT_EQ(fb.getPixel(Point(6, 6)), 0x0000ffu);

  // A mask cursor of another format is converted first.
  ArrowCursor arrow(4, PixelFormat::rgb565(), nullptr);
  arrow.renderOnto(fb, Point(0, 0));
  EXPECT_EQ(fb.getPixel(Point(0, 0)), 0u);
  EXPECT_EQ(fb.getPixel(Point(3, 0)), 0x0000ffu);

  const CursorWithMask& dot = dotCursor();
  EXPECT_EQ(dot.image.getRect(), Rect(-2, -2, 3, 3));
  dot.renderOnto(fb, Point(5, 5));
  // dotCursor's 5 x 5 rect is centred on the hotspot, so at (5, 5) it covers (3, 3) to (7, 7).
  EXPECT_EQ(fb.getPixel(Point(3, 3)), 0xffffffu);
  EXPECT_EQ(fb.getPixel(Point(5, 5)), 0u);
  EXPECT_EQ(emptyCursor().mask[0], 0);
}

// The overlay reads as the source with the cursor drawn on a copy, whatever rectangle is read and
// however; the source keeps its pixels.
TEST(Cursor, OverlayShowsTheCursorOverTheSource) {
  ManagedPixelBuffer source(rgb, Rect(10, 5, 50, 35));
  testing::randomFill(source, 7);
  const std::vector<uint32_t> before = testing::pixels(source);
  // Hotspot in the middle; at (47, 33) the cursor reaches past the right and bottom edges.
  auto cursor = maskCursor({"a.b..", ".cc..", "ddddd", ".e.e.", "f...f"}, Point(2, 2));
  // (9, 4) puts the cursor rect at (7, 2)-(12, 7), so only (10, 5)-(12, 7) lies inside the source.
  for (Point pos : {Point(20, 12), Point(47, 33), Point(9, 4)}) {
    SCOPED_TRACE(pos.x);
    ManagedPixelBuffer expected(rgb, source.getRect());
    source.copyRectTo(expected, source.getRect(), source.getRect().tl());
    cursor->renderOnto(expected, pos);
    CursorOverlayPixelBuffer overlay(source, *cursor, pos);
    EXPECT_EQ(overlay.cursorRect(),
              cursor->image.getRect().translate(pos).intersect(source.getRect()));

    const Rect reads[] = {source.getRect(), Rect(18, 10, 22, 14), Rect(46, 32, 50, 35),
                          Rect(30, 20, 40, 25)};
    for (const Rect& r : reads) {
      ManagedPixelBuffer want(rgb, r), got(rgb, r);
      expected.copyRectTo(want, r, r.tl());
      // Through getImage into a wider destination, and through getPixelsR.
      std::vector<uint32_t> wide(size_t(r.width() + 3) * r.height());
      // A stride of r.width() + 3 pixels checks that getImage honours the destination stride.
      overlay.getImage(wide.data(), r, r.width() + 3);
      got.putPixels(r, wide.data(), r.width() + 3);
      EXPECT_EQ(testing::pixels(got), testing::pixels(want)) << "getImage";
      int stride;
      const uint8_t* p = overlay.getPixelsR(r, &stride);
      got.putPixels(r, p, stride);
      EXPECT_EQ(testing::pixels(got), testing::pixels(want)) << "getPixelsR";
      if (r.intersect(overlay.cursorRect()).isEmpty()) {
        EXPECT_EQ(p, source.getPixelsR(r, nullptr)) << "away from the cursor: the source's rows";
      }
    }
  }
  EXPECT_EQ(testing::pixels(source), before);
}

}  // namespace
}  // namespace rfb
