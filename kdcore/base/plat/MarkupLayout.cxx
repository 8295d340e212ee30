#include <plat/MarkupLayout.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plat {
namespace Markup {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int saturate(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Paddings come from markup: a product too large for an int is held at the int range.
int toPixels(float v) {
  if (std::isnan(v)) return 0;
  double d = std::trunc(static_cast<double>(v));
  return static_cast<int>(std::clamp(d, double(INT_MIN), double(INT_MAX)));
}

// Searches over words, for the fit: back to the start of a word, back over blanks, forward over
// blanks, forward to the end of a word, never past the limit.
const char* wordStart(const char* p, const char* limit) {
  while (p > limit && !isBlank(p[-1]))
    --p;
  return p;
}
const char* backOverBlanks(const char* p, const char* limit) {
  while (p > limit && isBlank(p[-1]))
    --p;
  return p;
}
const char* overBlanks(const char* p, const char* limit) {
  while (p < limit && isBlank(*p))
    ++p;
  return p;
}
const char* wordEnd(const char* p, const char* limit) {
  while (p < limit && !isBlank(*p))
    ++p;
  return p;
}

// The character boundary at or before p, not before limit.
const char* charStart(const char* p, const char* limit) {
  while (p > limit && isContinuation(*p))
    --p;
  return p;
}

// The character boundary after p, not beyond limit.
const char* nextChar(const char* p, const char* limit) {
  if (p < limit) ++p;
  while (p < limit && isContinuation(*p))
    ++p;
  return p;
}

}  // namespace

Layout::Layout(Callback* callback, int width)
    : callback(callback), width(width > 0 ? width : INT_MAX) {}

void Layout::startParagraph(int alignment, float paddingLeft, float paddingRight) {
  callback->startParagraph(alignment, paddingLeft, paddingRight);
  float h = static_cast<float>(callback->lineHeight());
  rightPx = toPixels(h * paddingRight);
  leftPx = toPixels(h * paddingLeft);
  available = saturate(int64_t(width) - rightPx - leftPx);
  x = leftPx;
  if (paragraphCount > 0) y = saturate(int64_t(y) + lineHeightMax + callback->paragraphSpacing());
  ++paragraphCount;
  ++lineCount;
  lineHeightMax = 0;
}

void Layout::endParagraph(bool) {
  callback->endParagraph(leftPx, rightPx);
}

void Layout::text(const Style& style, const char* text) {
  callback->setStyle(style);
  layoutText(text, nullptr);
}

void Layout::link(const Style& style, const char* url, const char* text) {
  callback->setStyle(style);
  layoutText(text ? text : url, url);
}

void Layout::end() {
  callback->finish();
}

void Layout::newLine() {
  y = saturate(int64_t(y) + lineHeightMax);
  ++lineCount;
  x = leftPx;
  lineHeightMax = 0;
}

int Layout::measure(const char* b, const char* e) {
  if (b == e) return 0;
  for (const Measured& m : measured_)
    if (m.begin == b && m.end == e) return m.width;
  int w = callback->textWidth(b, e);
  measured_[nextMeasured_] = {b, e, w};
  nextMeasured_ = (nextMeasured_ + 1) % 4;
  return w;
}

void Layout::layoutText(const char* text, const char* url) {
  int h = callback->lineHeight();
  if (!text || !*text) return;
  // The style may have changed since the last text, and with it every width.
  for (Measured& m : measured_)
    m = Measured();

  const char* p = text;
  const char* end = text + strlen(text);
  const char* lineFeed = nullptr;  // the first line feed at or after p, or end
  for (;;) {
    if (!lineFeed || lineFeed < p) {
      lineFeed = static_cast<const char*>(memchr(p, '\n', end - p));
      if (!lineFeed) lineFeed = end;
    }
    int w = 0;
    const char* e = lineFeed;
    // The room left on the line; x counts from the left edge, the paragraph's text from leftPx.
    int room = saturate(int64_t(available) - (int64_t(x) - leftPx));
    bool fitted = fitWords(p, e, room, w);
    if (!fitted && x != leftPx) {
      room = saturate(int64_t(room) + (int64_t(x) - leftPx));
      newLine();
      p = overBlanks(p, e);
      fitted = fitWords(p, e, room, w);
    }
    if (!fitted) fitted = fitChars(p, e, room, w);
    if (!fitted) return;

    Rect rect{x, y, saturate(int64_t(x) + w), saturate(int64_t(y) + h)};
    if (url)
      callback->placeLink(url, p, e, rect, lineCount - 1);
    else
      callback->placeText(p, e, rect, lineCount - 1);
    x = rect.right;
    extentRight = std::max(extentRight, x);
    extentBottom = std::max(extentBottom, rect.bottom);
    lineHeightMax = std::max(lineHeightMax, h);

    if (e == end) return;
    newLine();
    // Blanks after an explicit line feed are kept; those at a wrap are dropped.
    p = *e == '\n' ? e + 1 : overBlanks(e, end);
    if (p == end) return;
  }
}

// The longest run of whole words from b that fits the room. The break is guessed from the
// average width per byte; each probe measures to the end of the guessed word and narrows the
// search to the words before it, or to those after it and the blank that follows it.
bool Layout::fitWords(const char* b, const char*& e, int room, int& w) {
  if (b == e) {
    w = 0;
    return true;
  }
  const char* lo = b;
  int64_t n = e - b;  // bytes still to search, from lo
  int m = 0;          // the last width measured
  const char* hi = b;
  const char* result = nullptr;
  while (n > 0) {
    int64_t k = guessBytes(room) - (lo - b);
    k = std::max<int64_t>(0, std::min(k, n - 1));
    const char* probe = lo + k;
    hi = wordEnd(probe, lo + n);
    const char* start = wordStart(probe, lo);
    m = measure(b, hi);
    learn(b, hi, m);
    if (m > room) {
      n = start - lo;
    } else if (hi == lo + n) {
      result = hi;
      break;
    } else {
      n -= (hi - lo) + 1;
      lo = hi + 1;
    }
    if (n == 0) {
      // The width up to lo only counts when lo is the end (see below).
      if (lo != hi && lo == e && room >= 0) m = measure(b, lo);
      result = lo;
      break;
    }
  }
  if (!result) result = lo;
  if (result == e && room >= 0) {
    w = m;
    return true;
  }
  const char* p = backOverBlanks(result == b ? b : result - 1, b);
  if (p == b) return false;
  w = measure(b, p);
  e = p;
  return true;
}

// The longest run of whole UTF-8 characters from b that fits the room, for a word longer than a
// line. Starts from the guess and then halves the range between the longest run known to fit
// and the shortest known not to.
bool Layout::fitChars(const char* b, const char*& e, int room, int& w) {
  const char* fits = b;  // the longest run known to fit
  int fitsWidth = 0;
  const char* tooLong = nullptr;  // the shortest known not to, if any
  for (int round = 0;; ++round) {
    const char* high = tooLong ? tooLong : e + 1;
    const char* q;
    if (round < 2) {
      int64_t guess = guessBytes(room);
      q = b + std::min<int64_t>(guess, e - b);
    } else {
      q = fits + (high - fits) / 2;
    }
    q = charStart(q, b);
    if (q <= fits) q = nextChar(fits, e);
    if (q >= high) q = charStart(high - 1, fits);
    if (q <= fits || q >= high) break;  // fits and tooLong are neighbours
    int m = measure(b, q);
    learn(b, q, m);
    if (m <= room) {
      fits = q;
      fitsWidth = m;
      if (q == e) break;
    } else {
      tooLong = q;
    }
  }
  if (fits == b) return false;
  w = fitsWidth;
  e = fits;
  return true;
}

int64_t Layout::guessBytes(int room) const {
  return static_cast<int64_t>(std::max(0.0, std::min(room / charWidth, 2147483647.0)));
}

void Layout::learn(const char* b, const char* e, int width) {
  if (e != b && width != 0) charWidth = std::max(0.01, double(width) / double(e - b));
}

}  // namespace Markup
}  // namespace plat
