/*
 * Lays out UTF-8 text by summing each code point's advance and draws it glyph by glyph. next
 * decodes one code point at a time for every walk. textWidth, fitPrefix and offsetAtX measure a
 * single line. breakLines cuts text into Line spans, which wrapLines and drawTextInRect then use.
 * ellipsize shortens text for drawTextFitted. FontKivBm parses a font file into block bases, glyph
 * records and bitmaps, and getFont caches each loaded font in a process-wide map. chooseFont and
 * chooseBoldFont pick a font name from the size times ppmm.
 */
#include <kdutil/Font.h>

#include <os/BuiltinResource.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>
#include <rdr/ZlibInStream.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

namespace kdutil {

namespace {

constexpr int ellipsisCp = 0x2026;
constexpr const char* ellipsis = "\xe2\x80\xa6";

// The next code point, -1 for an invalid sequence, 0 at the end (NUL or end).
int next(const char*& p, const char* end) {
  // A NUL byte stops the text even before end, so an end pointer cannot carry embedded NULs.
  if ((end && p >= end) || !*p) return 0;
  int lead = static_cast<unsigned char>(*p++);
  if (lead < 0x80) return lead;
  // At most 3 continuation bytes follow a lead byte; with an end, the count is capped by the bytes
  // that remain.
  int left = end ? static_cast<int>(std::min<ptrdiff_t>(end - p, 3)) : 3;
  // Without an end the NUL stops the sequence: count the bytes up to it.
  if (!end) left = static_cast<int>(strnlen(p, 3));
  return plat::utf8DecodeMulti(lead, p, left);
}

bool isBlank(int c) {
  // Newline is not a blank, because breakLines ends a line on it before any blank handling.
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

// --- Font: layout

void Font::drawText(rfb::WritablePixelBuffer& pb, const char* text, rfb::Point p, uint32_t pixel,
                    const char* end) const {
  // An invalid sequence yields -1, which is still drawn and advanced like any code point.
  for (int c; (c = next(text, end)) != 0;) {
    drawGlyph(pb, c, p, pixel);
    p.x += advance(c);
  }
}

int Font::textWidth(const char* text, const char* end) const {
  int w = 0;
  for (int c; (c = next(text, end)) != 0;)
    w += advance(c);
  return w;
}

// Only a negative remainder stops the walk, so a character that uses the width exactly still fits:
// with width 10 and advances 4, 4, 4 the result points at the third character. A negative width
// returns text itself.
const char* Font::fitPrefix(const char* text, int width, const char* end) const {
  for (const char* p = text;;) {
    const char* start = p;
    int c = next(p, end);
    if (!c) return start;
    width -= advance(c);
    if (width < 0) return start;
  }
}

// Each character counts as its left half or its right half: with advance 6, x 4 returns the
// position after it and x 3 the position before it. An x past the text returns the end.
const char* Font::offsetAtX(int x, const char* text, const char* end) const {
  for (const char* p = text;;) {
    const char* start = p;
    int c = next(p, end);
    if (!c) return start;
    int e = advance(c);
    if (x < e) return x > e / 2 ? p : start;
    x -= e;
  }
}

std::vector<Font::Line> Font::breakLines(const char* text, int limit, bool keepNewlines,
                                         bool breakLongWords) const {
  // A limit of zero or less means no wrapping.
  if (limit <= 0) limit = INT_MAX;
  std::vector<Line> lines;
  const char* lineStart = text;
  const char* breakPos = nullptr;
  // breakPos is the start of the last word that follows blanks on the current line, and breakWidth
  // is the line's width up to that word, blanks included.
  int lineWidth = 0, breakWidth = 0;
  bool afterBlank = false;
  const char* p = text;
  for (;;) {
    const char* q = p;
    int c = next(q, nullptr);
    if (!c) break;
    if (c == '\n') {
      // With keepNewlines the span includes the '\n', but its advance is never added to the width.
      lines.push_back({lineStart, keepNewlines ? q : p, lineWidth});
      lineStart = p = q;
      lineWidth = 0;
      breakPos = nullptr;
      afterBlank = false;
      continue;
    }
    // A character after a run of blanks is where the line may break.
    if (afterBlank && !isBlank(c)) {
      // Trailing blanks stay on the earlier line and are counted in its width.
      breakPos = p;
      breakWidth = lineWidth;
    }
    int adv = advance(c);
    // The check uses int64 so that INT_MAX plus an advance cannot overflow. Example, limit 45 and
    // advance 10 for each of "aa bb": at the second b, 40 + 10 > 45, so "aa " is pushed with width
    // 30, and the line keeps 40 - 30 = 10 for "b" before the new advance is added. breakPos !=
    // lineStart prevents an empty line.
    if (int64_t{lineWidth} + adv > limit && breakPos && breakPos != lineStart) {
      lines.push_back({lineStart, breakPos, breakWidth});
      lineStart = breakPos;
      lineWidth -= breakWidth;
      breakPos = nullptr;
    }
    // This fires only when the line still overflows after any word break. p != lineStart keeps at
    // least one character per line, even one wider than the limit.
    if (breakLongWords && int64_t{lineWidth} + adv > limit && p != lineStart) {
      lines.push_back({lineStart, p, lineWidth});
      lineStart = p;
      lineWidth = 0;
      breakPos = nullptr;
    }
    lineWidth += adv;
    afterBlank = isBlank(c);
    p = q;
  }
  // The last line is always pushed, so empty text, or text ending in '\n', gives a final empty
  // line.
  lines.push_back({lineStart, p, lineWidth});
  return lines;
}

int Font::wrapLines(const char* text, int limit, std::vector<plat::String>& out, bool keepNewlines,
                    bool breakLongWords) const {
  int widest = 0;
  for (const Line& l : breakLines(text, limit, keepNewlines, breakLongWords)) {
    // Each span is copied by its byte length, not up to a NUL.
    out.emplace_back(l.begin, static_cast<int>(l.end - l.begin));
    widest = std::max(widest, l.width);
  }
  return widest;
}

rfb::Rect Font::drawTextInRect(rfb::WritablePixelBuffer& pb, const char* text, const rfb::Rect& r,
                               uint32_t pixel, int hAlign, int vAlign) const {
  std::vector<Line> lines;
  int blockW = 0;
  // The text is wrapped without kept newlines and without splitting words.
  if (text) lines = breakLines(text, r.width(), false, false);
  for (const Line& l : lines)
    blockW = std::max(blockW, l.width);
  int blockH = height * static_cast<int>(lines.size());
  // The whole block is placed by the alignment; e.g. width 100, block 60: hAlign 1 gives x1 + 20
  // and hAlign 2 gives x1 + 40.
  rfb::Point tl(r.x1 + (r.width() - blockW) * hAlign / 2,
                r.y1 + (r.height() - blockH) * vAlign / 2);
  for (size_t i = 0; i < lines.size(); i++) {
    // Each line is aligned inside the block's width with the same hAlign.
    rfb::Point at(tl.x + (blockW - lines[i].width) * hAlign / 2,
                  tl.y + height * static_cast<int>(i));
    drawText(pb, lines[i].begin, at, pixel, lines[i].end);
  }
  return rfb::Rect::fromSize(tl, blockW, blockH);
}

plat::String Font::ellipsize(int* width, const char* text, const char* end) const {
  int full = textWidth(text, end);
  // A null String tells callers that no shortening happened.
  if (full <= *width) {
    *width = full;
    return plat::String();
  }
  // Room for the ellipsis is reserved first. If the ellipsis alone exceeds the width, fitPrefix
  // returns text and the result is just "…".
  const char* cut = fitPrefix(text, *width - advance(ellipsisCp), end);
  plat::DString s;
  s.append(text, static_cast<int>(cut - text));
  s.append(ellipsis);
  *width = textWidth(s.c_str());
  return s.takeString();
}

void Font::drawTextFitted(rfb::WritablePixelBuffer& pb, const char* text, const rfb::Rect& r,
                          uint32_t pixel, int hAlign, int vAlign, const char* end) const {
  int w = r.width();
  plat::String shortened = ellipsize(&w, text, end);
  // A null c_str means the text fitted, so the original text and its end are drawn.
  const char* shown = shortened.c_str() ? shortened.c_str() : text;
  const char* shownEnd = shortened.c_str() ? nullptr : end;
  rfb::Point at(r.x1 + (r.width() - w) * hAlign / 2, r.y1 + (r.height() - height) * vAlign / 2);
  drawText(pb, shown, at, pixel, shownEnd);
}

// --- FontKivBm

FontKivBm::FontKivBm(rdr::InStream& is) {
  uint8_t magic[4];
  is.readBytes(magic, 4);
  if (memcmp(magic, "\x7c\xcf\x0c\x72", 4) != 0) throw plat::Exception("Bad font data");
  ascent = is.readU16();
  // The line height is ascent plus descent.
  height = ascent + is.readU16();
  int blocks = is.readU16();
  if (blocks >= 1024) throw plat::Exception("Bad font data");
  // Entry 0 stands for block 0 (code points 0-127), and -1 ends glyph()'s search. Bases read as
  // 32-bit values and stored as int64 can never equal -1.
  blockBases_.push_back(0);
  for (int i = 0; i < blocks; i++)
    blockBases_.push_back(is.readU32());
  blockBases_.push_back(-1);
  int64_t bitmapBytes = 0;
  // 128 records for each block, block 0 included.
  glyphs_.resize(static_cast<size_t>(blocks + 1) * 128);
  for (Glyph& g : glyphs_) {
    g.offset = is.readU32();
    g.advance = is.readU16();
    g.xOffset = static_cast<int8_t>(is.readU8());
    g.yOffset = static_cast<int8_t>(is.readU8());
    g.width = is.readU8();
    g.height = is.readU8();
    // Tracks the farthest byte any glyph's bitmap needs; e.g. offset 100, width 9 (2 bytes per
    // row), height 12 gives 124. int64 keeps offsets near 2^32 from wrapping.
    bitmapBytes = std::max(bitmapBytes, int64_t{g.offset} + g.height * ((g.width + 7) / 8));
  }
  if (bitmapBytes > 4194304) throw plat::Exception("Bad font data");
  bitmaps_.resize(static_cast<size_t>(bitmapBytes));
  if (bitmapBytes) is.readBytes(bitmaps_.data(), static_cast<int>(bitmapBytes));
}

const FontKivBm::Glyph& FontKivBm::glyph(int cp) const {
  if (cp >= 0 && cp <= 127) return glyphs_[cp];
  // Clearing the low 7 bits gives the block base: cp 0x20AC gives base 0x2080 and index 0x2C
  // within it. A negative cp becomes a large unsigned value.
  int64_t block = static_cast<uint32_t>(cp) & ~uint32_t{127};
  // Linear search from block 1; with duplicate bases, the first match wins.
  for (size_t k = 1; blockBases_[k] != -1; k++)
    if (blockBases_[k] == block) return glyphs_[k * 128 + (static_cast<uint32_t>(cp) & 127)];
  return glyphs_[0];
}

void FontKivBm::drawGlyph(rfb::WritablePixelBuffer& pb, int cp, rfb::Point p,
                          uint32_t pixel) const {
  const Glyph& g = glyph(cp);
  // Empty glyphs such as a space draw nothing, but drawText still advances by them.
  if (!g.width || !g.height) return;
  rfb::Rect r =
      rfb::Rect::fromSize(rfb::Point(p.x + g.xOffset, p.y + g.yOffset), g.width, g.height);
  pb.fillMasked(r, pixel, bitmaps_.data() + g.offset, 0, 0);
}

FontKivBm* FontKivBm::load(const char* name) {
  try {
    // Resources are stored as "<name>.gz".
    os::BuiltinResource res = os::findBuiltinResource(plat::DString("%s.gz", name).c_str());
    if (!res.data) throw plat::Exception("resource not found");
    rdr::MemInStream compressed(res.data, res.size);
    rdr::ZlibInStream gz(0, true);
    gz.setUnderlying(&compressed);
    // The caller owns the returned font; getFont wraps it in a SharedPtr.
    return new FontKivBm(gz);
  } catch (plat::Exception& e) {
    // Both "resource not found" and "Bad font data" reach the caller with the font name prepended.
    throw plat::Exception("Failed to read font %s: %s", name, e.str());
  }
}

plat::SharedPtr<Font> FontKivBm::getFont(const char* name) {
  // Fonts are shared read-only once loaded; the registry lives until the process ends.
  static std::map<std::string, plat::SharedPtr<Font>> registry;
  auto it = registry.find(name);
  if (it != registry.end()) return it->second;
  // load throws before emplace, so a failure is not cached and a later call retries.
  plat::SharedPtr<Font> font(load(name));
  registry.emplace(name, font);
  return font;
}

plat::SharedPtr<Font> chooseFont(int size) {
  // E.g. size 40 with ppmm 12 gives 480, so helv15; size 41 gives 492, so helv16.
  int v = size * plat::params::ppmm.getInt();
  return FontKivBm::getFont(v >= 960 ? "helv21" : v >= 484 ? "helv16" : "helv15");
}

plat::SharedPtr<Font> chooseBoldFont(int size) {
  int v = size * plat::params::ppmm.getInt();
  static const char* const large[] = {"helvB21", "helvB16", "helvB15", "helv15"};
  // E.g. v 500 starts at helvB16, then tries helvB15, then helv15. Only a failure of helv15 is
  // rethrown.
  const char* const* chain = v >= 960 ? large : v >= 484 ? large + 1 : large + 2;
  for (;; chain++) {
    try {
      return FontKivBm::getFont(*chain);
    } catch (plat::Exception&) {
      if (strcmp(*chain, "helv15") == 0) throw;
    }
  }
}

plat::SharedPtr<Font> FontDesc::choose() const {
  return weight >= 550 ? chooseBoldFont(size) : chooseFont(size);
}

}  // namespace kdutil
