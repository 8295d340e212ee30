/*
 * Implements the UTF-8 routines declared in utf8.h. All decoding goes through utf8Decode and
 * utf8DecodeMulti, which apply the strict rule, and validation, counting, repair and Latin-1
 * conversion all build on them. utf8CutLength alone uses wellFormedLength, a looser check that
 * also accepts noncharacters. The scanning loops skip runs of plain ASCII eight bytes at a time.
 * makeValidUtf8 and latin1ToUtf8 each pass over the input twice, first to size the output and then
 * to fill it.
 */
#include <plat/utf8.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plat {

namespace {

// Continuation bytes are 0x80..0xBF: their top two bits are 10.
inline bool isCont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the sequence a lead byte announces; 0 for a continuation byte or five or more
// leading one bits.
inline int seqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// Shortest form, no surrogate, at most U+10FFFF: what every UTF-8 decoder accepts.
inline bool wellFormedValue(int cp, int n) {
  // Indexed by sequence length, this is the smallest code point that needs that many bytes. For
  // example, C0 80 decodes to 0 with n = 2, which is below 0x80, so it is rejected as overlong.
  static constexpr int kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF) return false;
  return cp < 0xD800 || cp > 0xDFFF;
}

inline bool validValue(int cp, int n) {
  if (!wellFormedValue(cp, n)) return false;
  // Noncharacters: the mask test catches U+FFFE and U+FFFF in every plane, e.g. 0x10FFFF & 0xFFFE
  // == 0xFFFE.
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  return (cp & 0xFFFE) != 0xFFFE;
}

// The length of the well-formed sequence at p (noncharacters included), or 0 for none.
int wellFormedLength(const char* p, int avail) {
  const unsigned char lead = static_cast<unsigned char>(*p);
  const int n = seqLen(lead);
  // A sequence cut short by the end of the available bytes counts as not well-formed.
  if (n == 0 || n > avail) return 0;
  // Keeps only the payload bits of the lead byte: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  int cp = n == 1 ? lead : lead & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    if (!isCont(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return wellFormedValue(cp, n) ? n : 0;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when all eight bytes at p are ASCII and none is NUL.
inline bool plainAscii8(const char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  // A byte at 0x80 or above sets its high bit through w. A zero byte borrows in w - kOnes and so
  // also sets a high bit. Bytes 1..0x7F never do either, so zero means all eight are non-NUL
  // ASCII. memcpy avoids an unaligned load; the caller must have eight readable bytes.
  return ((w | (w - kOnes)) & kHighs) == 0;
}

const char* endOf(const char* begin, const char* end) {
  return end ? end : begin + strlen(begin);
}

// Replacement character U+FFFD.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

int utf8DecodeMulti(int lead, const char*& cursor, int left) {
  int n = seqLen(static_cast<unsigned char>(lead));
  // Also rejects a continuation or otherwise invalid lead, and a sequence longer than the bytes
  // left. In those cases the cursor has not moved past the lead.
  if (n < 2 || n - 1 > left) return -1;
  int cp = lead & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(*cursor);
    if (!isCont(b)) return -1;
    // Example: E2 82 AC gives 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++cursor;
  }
  return validValue(cp, n) ? cp : -1;
}

int utf8Decode(const char*& cursor, int avail) {
  // With bytes available, the cursor always moves at least one byte, even on failure. This
  // guarantees that the callers' loops make progress.
  if (avail <= 0) return -1;
  unsigned char c = static_cast<unsigned char>(*cursor++);
  if (c < 0x80) return c;
  return utf8DecodeMulti(c, cursor, avail - 1);
}

bool isValidUtf8(const char* begin, const char* end) {
  if (!begin) return true;
  end = endOf(begin, end);
  const char* p = begin;
  while (p < end) {
    // Skips 16 bytes at a time, but only when two whole words lie before end.
    if (end - p >= 16 && plainAscii8(p) && plainAscii8(p + 8)) {
      p += 16;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    // A NUL ends the text even when end is explicit, and everything before it was valid.
    if (c == 0) return true;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if (utf8Decode(p, static_cast<int>(end - p)) < 0) return false;
  }
  return true;
}

int utf8Length(const char* begin, const char* end) {
  if (!begin) return 0;
  end = endOf(begin, end);
  int count = 0;
  for (const char* p = begin; p < end && *p;) {
    if (end - p >= 8 && plainAscii8(p)) {
      p += 8;
      count += 8;
      continue;
    }
    // The decoded value is ignored: a valid or invalid sequence each counts as one code point.
    utf8Decode(p, static_cast<int>(end - p));
    ++count;
  }
  return count;
}

String makeValidUtf8(const char* begin, const char* end, int maxBytes) {
  if (!begin) return String();
  end = endOf(begin, end);
  // Two passes over the same walk: the first sizes the output, the second fills it.
  auto walk = [&](char* out) {
    int n = 0;
    for (const char* p = begin; p < end && *p;) {
      const char* start = p;
      int cp = utf8Decode(p, static_cast<int>(end - p));
      // An invalid sequence is written as the three-byte U+FFFD; a valid one keeps its own bytes.
      int width = cp < 0 ? 3 : static_cast<int>(p - start);
      // Never splits a code point. With maxBytes = 4, "ab€" stops after "ab", because 2 + 3 > 4.
      if (maxBytes >= 0 && n + width > maxBytes) break;
      if (out) memcpy(out + n, cp < 0 ? kReplacement : start, width);
      n += width;
    }
    return n;
  };
  int n = walk(nullptr);
  // Allocates one extra byte for the terminating NUL.
  char* out = new char[n + 1];
  walk(out);
  out[n] = '\0';
  return String::adopt(out);
}

int utf8CutLength(const char* text, int len, int maxBytes) {
  if (len <= maxBytes) return len;
  int pos = 0;
  for (;;) {
    // A stray byte counts as one, so pos always advances. Because len > maxBytes here, the return
    // is reached before pos hits len. Example: "a€", maxBytes 3, returns 1.
    const int n = std::max(wellFormedLength(text + pos, len - pos), 1);
    if (pos + n > maxBytes) return pos;
    pos += n;
  }
}

void utf8Encode(int codePoint, char*& out) {
  // The unsigned cast turns negative input into a huge value, so it throws as well.
  unsigned cp = static_cast<unsigned>(codePoint);
  if (cp > 0x10FFFF) throw Exception("Unicode out of range");
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void utf8SnapRange(const char* text, int* pos, int* len) {
  int textLen = strLen(text);
  // Clamps the start to 0..textLen before any byte is read.
  int p = *pos < 0 ? 0 : *pos > textLen ? textLen : *pos;
  int moved = 0;
  while (p < textLen && isCont(static_cast<unsigned char>(text[p]))) {
    ++p;
    ++moved;
  }
  int l = -1;
  // Shrinks the length by the bytes skipped, so the end stays put. A null or negative length means
  // up to the end of text. Example with "a€b": pos 1, len 2 extends to len 3, and pos 2, len 2
  // becomes pos 4, len 0.
  if (len && *len >= 0) l = *len > moved ? *len - moved : 0;
  if (l < 0 || l > textLen - p) l = textLen - p;
  while (p + l < textLen && isCont(static_cast<unsigned char>(text[p + l])))
    ++l;
  *pos = p;
  if (len) *len = l;
}

void utf8StepBack(const char*& cursor, const char* limit) {
  // Four bytes is the longest sequence, so the default limit reaches the lead byte of any
  // well-formed character.
  if (!limit) limit = cursor - 4;
  if (cursor <= limit) return;
  --cursor;
  while (cursor > limit && isCont(static_cast<unsigned char>(*cursor)))
    --cursor;
}

String latin1ToUtf8(const char* bytes, int len, int* outLen) {
  if (len < 0) len = strLen(bytes);
  int n = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // 0x80 becomes the euro sign, E2 82 AC (3 bytes). Other high bytes take 2 bytes, e.g. 0xE9
    // becomes C3 A9.
    n += c < 0x80 ? 1 : c == 0x80 ? 3 : 2;
  }
  char* out = new char[n + 1];
  char* p = out;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    utf8Encode(c == 0x80 ? 0x20AC : c, p);
  }
  *p = '\0';
  if (outLen) *outLen = n;
  return String::adopt(out);
}

String utf8ToLatin1(const char* text, int len) {
  // Each decode consumes at least one byte and writes exactly one, so n + 1 bytes are enough.
  int n = strLenN(text, len);
  char* out = new char[n + 1];
  char* q = out;
  for (const char *p = text, *end = text + n; p < end;) {
    int cp = utf8Decode(p, static_cast<int>(end - p));
    if (cp >= 0 && cp < 256)
      *q++ = static_cast<char>(cp);
    else if (cp == 0x20AC)
      *q++ = static_cast<char>(0x80);
    else
      *q++ = '?';
  }
  *q = '\0';
  return String::adopt(out);
}

BadUtf8::BadUtf8(const char* message) noexcept : Exception(message) {
  // Checked in the constructor, so the assertion fires where the exception is built, before it is
  // thrown.
  checkAssert(__FILE__, __LINE__);
}

void BadUtf8::checkAssert(const char* file, int line) noexcept {
  if (params::badUtf8AssertGetter.get())
    assertFailed(AssertionFail("0", file, line).appendFmt("%s", str()));
}

}  // namespace plat
