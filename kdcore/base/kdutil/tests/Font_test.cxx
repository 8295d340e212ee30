/*
 * Tests the bitmap font reader and text layout with small font files built in memory, and then the
 * built-in fonts. fontFile writes the header, the block table, the glyph records and the bitmap
 * bytes that FontKivBm parses. A damaged header or an out-of-range bitmap offset must raise "Bad
 * font data". Wrapping, placement in rectangles, ellipsizing and position lookup are checked
 * against the fixed advance of 5. The last test renders a sample of each built-in font to a PNG.
 */
#include <kdutil/Font.h>

#include <plat/BaseParameters.h>
#include <rdr/InStream.h>
#include <rfb/ManagedPixelBuffer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WritePng.h"

namespace kdutil {
namespace {

using rfb::Point;
using rfb::Rect;

// A font file whose glyphs are all 4x4 squares advancing by 5, line height 10; glyph 0 (the
// fallback) advances by 7. extraBlocks adds blocks at those bases.
std::vector<uint8_t> fontFile(std::vector<uint32_t> extraBlocks = {}, uint32_t offset = 0) {
  std::vector<uint8_t> f = {0x7c, 0xcf, 0x0c, 0x72, 0, 8, 0, 2};
  auto u16 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto u32 = [&](uint32_t v) { u16(v >> 16), u16(v & 0xffff); };
  // The block count comes first, then one 32-bit base per extra block.
  u16(static_cast<uint32_t>(extraBlocks.size()));
  for (uint32_t b : extraBlocks)
    u32(b);
  // One block of 128 records is always written, plus 128 for each extra block.
  for (size_t i = 0; i < (extraBlocks.size() + 1) * 128; i++) {
    // Every glyph record points at the same bitmap offset, followed by its advance and four box
    // bytes shared by all glyphs.
    u32(offset);
    u16(i == 0 ? 7 : 5);
    f.insert(f.end(), {0, 1, 4, 4});
  }
  // offset + 4 bytes follow, so the shared bitmap ends exactly at the end of the file.
  f.insert(f.end(), offset + 4, 0xf0);
  return f;
}

FontKivBm readFont(const std::vector<uint8_t>& bytes) {
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  return FontKivBm(is);
}

TEST(FontFile, DamagedFilesAreRefused) {
  std::vector<uint8_t> badMagic = fontFile();
  badMagic[0] = 0x7d;
  std::vector<uint8_t> tooManyBlocks = fontFile();
  tooManyBlocks[8] = 0x04, tooManyBlocks[9] = 0;  // c = 1024
  // An offset of 4194303 is refused, while 4194300 is accepted below.
  for (const auto& bytes : {badMagic, tooManyBlocks, fontFile({}, 4194303)}) {
    try {
      readFont(bytes);
      FAIL();
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), "Bad font data");
    }
  }
  EXPECT_EQ(readFont(fontFile({}, 4194300)).height, 10);  // the largest bitmap area allowed
}

TEST(FontFile, GlyphLookupFallsBackToGlyphZero) {
  FontKivBm plain = readFont(fontFile());
  // Code 200 lies past the single block of 128, so it falls back to glyph 0 with advance 7; a
  // negative code does the same.
  EXPECT_EQ(plain.advance(200), 7);
  EXPECT_EQ(plain.advance(-1), 7);
  EXPECT_EQ(plain.advance('a'), 5);
  FontKivBm latin = readFont(fontFile({128}));
  // A block at base 128 covers code 200, so it gets the normal advance of 5; 0x2026 is still
  // outside every block.
  EXPECT_EQ(latin.advance(200), 5);
  EXPECT_EQ(latin.advance(0x2026), 7);
  // 'a' (5), then the invalid byte as one fallback character (7), then 'b' (5), which makes 17.
  EXPECT_EQ(plain.textWidth("a\xff"
                            "b"),
            17);                          // an invalid sequence counts as one character
  EXPECT_EQ(plain.textWidth("\xc3"), 7);  // a sequence cut by the NUL
  const char text[] = "abcd";
  // Only the range before text + 2 is measured: 2 × 5 = 10.
  EXPECT_EQ(plain.textWidth(text, text + 2), 10);
}

// What a text drew into a 60x40 buffer: the rows of ink, '#' or '.'.
struct Canvas {
  rfb::ManagedPixelBuffer pb{rfb::PixelFormat::rgb888Native(), Rect(0, 0, 60, 40)};
  int inkAt(int x, int y) { return pb.getPixel(Point(x, y)) != 0; }
  Rect inkBox() {
    // The box starts inverted, so the first inked pixel sets it; with no ink it stays inverted.
    Rect box(60, 40, 0, 0);
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 60; x++)
        if (inkAt(x, y))
          box = Rect(std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                     std::max(box.y2, y + 1));
    return box;
  }
};

TEST(FontLayout, WrapsAtBlanks) {
  FontKivBm font = readFont(fontFile());
  std::vector<plat::String> lines;
  // The first line keeps its blank and counts it.
  EXPECT_EQ(font.wrapLines("aaa bbb", 25, lines, false, false), 20);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_STREQ(lines[0].c_str(), "aaa ");
  EXPECT_STREQ(lines[1].c_str(), "bbb");

  // With limit 20, four 5-wide glyphs fill a line, which is why "abcdefgh" splits into halves when
  // long words may break.
  struct Case {
    const char* text;
    int limit;
    bool keepNewlines, breakLongWords;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcdefgh", 20, false, false, {"abcdefgh"}},  // a long word is not split
      {"abcdefgh", 20, false, true, {"abcd", "efgh"}},
      {"ab \nabcdef gh", 20, false, false, {"ab ", "abcdef ", "gh"}},
      {"ab\ncd", 0, true, false, {"ab\n", "cd"}},
      {"", 20, false, false, {""}},
  };
  for (const Case& c : cases) {
    std::vector<plat::String> got;
    font.wrapLines(c.text, c.limit, got, c.keepNewlines, c.breakLongWords);
    std::vector<std::string> texts;
    for (const plat::String& line : got)
      texts.emplace_back(line.c_str());
    EXPECT_EQ(texts, c.lines) << c.text;
  }
}

TEST(FontLayout, BlocksInRects) {
  FontKivBm font = readFont(fontFile());
  Canvas canvas;
  // Two lines of height 10 stack into a 20×20 block at the top left for alignment 0,0.
  Rect block = font.drawTextInRect(canvas.pb, "aaa bbb", Rect(0, 0, 25, 40), 1, 0, 0);
  EXPECT_EQ(block, Rect(0, 0, 20, 20));
  // Each glyph inks 4 of its 5 columns, so "aaa" inks x 0 to 13 from y 1, and "bbb" does the same
  // from y 11.
  EXPECT_TRUE(canvas.inkAt(0, 1) && canvas.inkAt(13, 1) && canvas.inkAt(13, 11));
  EXPECT_FALSE(canvas.inkAt(14, 1) || canvas.inkAt(15, 11));

  // A word wider than the rect overhangs equally on both sides when centred.
  EXPECT_EQ(font.drawTextInRect(canvas.pb, "abcdef", Rect(10, 0, 20, 10), 1, 1, 1),
            Rect(0, 0, 30, 10));
  // A null text gives an empty rect placed by the alignment: centred at x 10, and at the bottom, y
  // 20.
  EXPECT_EQ(font.drawTextInRect(canvas.pb, nullptr, Rect(0, 0, 20, 20), 1, 1, 2),
            Rect(10, 20, 10, 20));
  // An empty string still takes one line: 0 wide and 10 tall.
  EXPECT_EQ(font.drawTextInRect(canvas.pb, "", Rect(0, 0, 20, 20), 1, 0, 0), Rect(0, 0, 0, 10));
}

TEST(FontLayout, FittingAndPositions) {
  FontKivBm font = readFont(fontFile({0x2000}));
  int w = 100;
  // When the text fits, the result is a null string and w becomes the text's width, 3 × 5 = 15.
  EXPECT_EQ(font.ellipsize(&w, "abc").c_str(), nullptr);
  EXPECT_EQ(w, 15);
  w = 22;
  // With w at 22, "abc" (15) plus the ellipsis, which the 0x2000 block draws with advance 5, makes
  // 20.
  EXPECT_STREQ(font.ellipsize(&w, "abcdefgh").c_str(), "abc\xe2\x80\xa6");
  EXPECT_EQ(w, 20);

  Canvas canvas;
  font.drawTextFitted(canvas.pb, "abcdefgh", Rect(0, 0, 22, 10), 1, 0, 0);
  // The last of the four glyphs starts at 15 and inks 4 columns, so ink ends at x 19; the ink rows
  // are 1 to 4.
  EXPECT_EQ(canvas.inkBox(), Rect(0, 1, 19, 5));

  const char text[] = "abc";
  EXPECT_EQ(font.offsetAtX(0, text), text);
  EXPECT_EQ(font.offsetAtX(3, text), text + 1);  // past the middle of 'a'
  // Position 2 is short of the first glyph's middle at 2.5, so the offset stays before 'a'.
  EXPECT_EQ(font.offsetAtX(2, text), text);
  EXPECT_EQ(font.offsetAtX(100, text), text + 3);
  EXPECT_EQ(font.offsetAtX(100, text, text + 2), text + 2);
  // fitPrefix keeps only whole characters: a width of 9 holds one 5-wide glyph, and 15 holds all
  // three.
  EXPECT_EQ(font.fitPrefix(text, 9), text + 1);
  EXPECT_EQ(font.fitPrefix(text, 15), text + 3);
}

TEST(BuiltinFonts, ChoiceBySizeAndSample) {
  plat::SharedPtr<Font> small = chooseFont(10), large = chooseFont(240);
  EXPECT_LT(small->height, large->height);
  EXPECT_EQ(chooseFont(10).get(), small.get());  // loaded once
  FontDesc bold{240, 700};
  // Weight 700 selects the same bold font that chooseBoldFont gives, which is a different object
  // from the regular one.
  EXPECT_EQ(bold.choose().get(), chooseBoldFont(240).get());
  EXPECT_NE(chooseBoldFont(240).get(), large.get());
  EXPECT_THROW(FontKivBm::getFont("helv99"), plat::Exception);

  // A sample of every font, to look at: font_sample.png in the test's folder.
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::rgb888Native(), Rect(0, 0, 520, 170));
  pb.fillRect(pb.getRect(), 0xffffff);
  int y = 2;
  for (const char* name : {"helv15", "helv16", "helv21", "helvB15", "helvB16", "helvB21"}) {
    plat::SharedPtr<Font> f = FontKivBm::getFont(name);
    Rect r = f->drawTextInRect(pb, "Nimbrel 0123456789 ÄÖÜ àéîõç ß? {[(@&%)]}",
                               Rect(4, y, 516, y + f->height), 0, 0, 0);
    // A line narrower than 200 pixels would mean the glyphs did not draw.
    EXPECT_GT(r.width(), 200) << name;
    y += f->height + 4;
  }
  testing::writePng(pb, "font_sample.png");
}

}  // namespace
}  // namespace kdutil
