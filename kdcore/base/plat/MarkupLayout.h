// Lays a parsed markup text out in lines of a given width.
//
// The layout knows nothing of fonts: its owner selects the font of a style, reports line
// heights and text widths, and receives every laid-out piece with its rectangle and line. Lines
// break at line feeds, at blanks when a line is full, and inside a word (never inside a UTF-8
// character) when the word alone does not fit. Measuring is the cost of a layout, so the break
// is guessed from the average width of the bytes measured so far and narrowed word by word.

#pragma once

#include <plat/Markup.h>

#include <cstdint>

namespace plat {
namespace Markup {

class Layout : public Handler {
 public:
  struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
  };

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void startParagraph(int alignment, float paddingLeft, float paddingRight) = 0;
    // The owner aligns the pieces of the paragraph's lines here.
    virtual void endParagraph(int leftPx, int rightPx) {}
    // Makes the style's font and colour current for the following measurements and pieces.
    virtual void setStyle(const Style& style) = 0;
    virtual int lineHeight() = 0;
    virtual int paragraphSpacing() = 0;
    // Width in pixels of [begin, end) on one line in the current font.
    virtual int textWidth(const char* begin, const char* end) = 0;
    // line counts from 0 over the whole text.
    virtual void placeText(const char* begin, const char* end, const Rect& rect, int line) = 0;
    virtual void placeLink(const char* url, const char* begin, const char* end, const Rect& rect,
                           int line) = 0;
    virtual void finish() {}
  };

  // A width of 0 or less is unlimited.
  Layout(Callback* callback, int width);

  void startParagraph(int alignment, float paddingLeft, float paddingRight) override;
  void endParagraph(bool last) override;
  void text(const Style& style, const char* text) override;
  void link(const Style& style, const char* url, const char* text) override;
  void end() override;

  Callback* callback;
  int x = 0, y = 0;  // the pen: x of the next piece, top of the current line
  int extentRight = 0, extentBottom = 0;
  int leftPx = 0, rightPx = 0;
  int available = 0;  // width - leftPx - rightPx
  int width;
  int paragraphCount = 0, lineCount = 0;
  int lineHeightMax = 0;   // tallest piece on the current line
  double charWidth = 3.0;  // pixels per byte, from the measurements so far

 private:
  // Widths measured for the text being laid out: the fit probes the same prefixes again.
  struct Measured {
    const char* begin = nullptr;
    const char* end = nullptr;
    int width = 0;
  };

  void layoutText(const char* text, const char* url);
  void newLine();
  // Shorten [b, e) to what fits the room; w receives its width. False when nothing fits.
  bool fitWords(const char* b, const char*& e, int room, int& w);
  bool fitChars(const char* b, const char*& e, int room, int& w);
  // Bytes that the room holds by the running estimate.
  int64_t guessBytes(int room) const;
  // Refreshes the estimate from a measurement.
  void learn(const char* b, const char* e, int width);
  int measure(const char* b, const char* e);

  Measured measured_[4];
  int nextMeasured_ = 0;
};

}  // namespace Markup
}  // namespace plat
