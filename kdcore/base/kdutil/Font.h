// Text drawn into pixel buffers with bitmap fonts: each glyph is a 1-bit mask painted with one
// pixel value. Font lays text out (UTF-8, widths, word wrapping, alignment, shortening with an
// ellipsis); FontKivBm supplies glyphs from a font file kept gzip-compressed among the built-in
// resources ("<name>.gz").
//
// Font file, big-endian: magic 7C CF 0C 72; ascent (2 bytes); descent (2; the line height is
// their sum); c, the number of glyph blocks after block 0 (2, below 1024); c block base code
// points (4 each, multiples of 128); 128 * (c + 1) glyph records of 10 bytes (bitmap offset 4,
// advance 2, x offset 1 signed, y offset 1 signed, width 1, height 1), block 0 (code points
// 0-127) first; then the bitmaps (rows of (width + 7) / 8 bytes, most significant bit first), at
// most 4 MiB. Code points without a glyph get glyph 0.
//
// Alignment: 0 left (top), 1 centred, 2 right (bottom).
#pragma once

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <rfb/PixelBuffer.h>

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
}

namespace kdutil {

class Font {
 public:
  virtual ~Font() = default;

  // Draws one glyph with the top-left of its line cell at p.
  virtual void drawGlyph(rfb::WritablePixelBuffer& pb, int cp, rfb::Point p,
                         uint32_t pixel) const = 0;
  virtual int advance(int cp) const = 0;

  // One line from p, no wrapping; end (may be null) stops the text like its NUL.
  virtual void drawText(rfb::WritablePixelBuffer& pb, const char* text, rfb::Point p,
                        uint32_t pixel, const char* end = nullptr) const;
  // Word-wrapped to r's width (a long word is never split) and aligned as a block in r; returns
  // the block's rect. A null text draws nothing.
  virtual rfb::Rect drawTextInRect(rfb::WritablePixelBuffer& pb, const char* text,
                                   const rfb::Rect& r, uint32_t pixel, int hAlign,
                                   int vAlign) const;
  // One line, cut with "…" when wider than r.
  virtual void drawTextFitted(rfb::WritablePixelBuffer& pb, const char* text, const rfb::Rect& r,
                              uint32_t pixel, int hAlign, int vAlign,
                              const char* end = nullptr) const;
  virtual int textWidth(const char* text, const char* end = nullptr) const;
  // The position of the first character that no longer fits into width.
  virtual const char* fitPrefix(const char* text, int width, const char* end = nullptr) const;
  // The character boundary nearest to x.
  virtual const char* offsetAtX(int x, const char* text, const char* end = nullptr) const;

  // The text shortened with "…" to fit *width, which receives the result's width; a null
  // result when the text fits as it is.
  plat::String ellipsize(int* width, const char* text, const char* end = nullptr) const;
  // The text's lines when wrapped to limit (0 or less: none); returns the widest line's width.
  int wrapLines(const char* text, int limit, std::vector<plat::String>& lines, bool keepNewlines,
                bool breakLongWords) const;

  int height = 0;
  int ascent = 0;

 protected:
  struct Line {
    const char* begin;
    const char* end;
    int width;
  };
  std::vector<Line> breakLines(const char* text, int limit, bool keepNewlines,
                               bool breakLongWords) const;
};

class FontKivBm : public Font {
 public:
  struct Glyph {
    uint32_t offset;
    uint16_t advance;
    int8_t xOffset, yOffset;
    uint8_t width, height;
  };

  // Reads a font file; plat::Exception "Bad font data" for a damaged one.
  explicit FontKivBm(rdr::InStream& is);

  // The font of that built-in name, loaded once per process; a failed load is not remembered.
  static plat::SharedPtr<Font> getFont(const char* name);
  // Throws plat::Exception "Failed to read font %s: %s".
  static FontKivBm* load(const char* name);

  const Glyph& glyph(int cp) const;
  void drawGlyph(rfb::WritablePixelBuffer& pb, int cp, rfb::Point p, uint32_t pixel) const override;
  int advance(int cp) const override { return glyph(cp).advance; }

 private:
  std::vector<int64_t> blockBases_;  // 0, the file's bases, then -1
  std::vector<Glyph> glyphs_;
  std::vector<uint8_t> bitmaps_;
};

// The regular or bold font for a text size, by the size times ppmm: "helv21" from 960, "helv16"
// from 484, else "helv15". Bold falls back through smaller bold fonts to "helv15".
plat::SharedPtr<Font> chooseFont(int size);
plat::SharedPtr<Font> chooseBoldFont(int size);

struct FontDesc {
  int size = 0;
  int weight = 400;
  // Bold from weight 550.
  plat::SharedPtr<Font> choose() const;
};

}  // namespace kdutil
