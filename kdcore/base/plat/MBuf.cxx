/*
 * Converts UTF-8 text to UTF-16 and back in MBufs, for the UTF-8 and ANSI code pages only. Each
 * conversion measures its input, then walks it once to count output units. It sizes the buffer to
 * that count plus a NUL and walks the input again to write. Both walks replace invalid input with
 * U+FFFD the same way, so the counts agree.
 */
#include <plat/MBuf.h>

#include <plat/Exception.h>
#include <plat/utf8.h>

#include <cerrno>

namespace plat {

namespace {

constexpr int kReplacement = 0xFFFD;

bool supportedCodePage(unsigned codePage) {
  return codePage == CP_UTF8 || codePage == CP_ACP;
}

// A negative len means up to the NUL; with stopAtNul an earlier NUL shortens len, so len 10 over
// "abc" gives 3.
int inputLength(int len, bool stopAtNul, int nulLength) {
  if (len < 0) return nulLength;
  return stopAtNul && nulLength < len ? nulLength : len;
}

int wideLen(const char16_t* s, int max) {
  int n = 0;
  while ((max < 0 || n < max) && s[n])
    ++n;
  return n;
}

// Invalid UTF-8 becomes U+FFFD, by the program's one decoding rule.
template <typename Emit>
void walkUtf8(const char* s, int n, Emit emit) {
  for (const char *p = s, *end = s + n; p < end;) {
    int cp = utf8Decode(p, static_cast<int>(end - p));
    emit(cp < 0 ? kReplacement : cp);
  }
}

// Unpaired surrogates, and values that are not valid in the program's UTF-8, become U+FFFD.
template <typename Emit>
void walkUtf16(const char16_t* s, int n, Emit emit) {
  for (int i = 0; i < n; ++i) {
    int cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    // Noncharacters: U+FDD0 to U+FDEF and every value ending in FFFE or FFFF.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) cp = kReplacement;
    emit(cp);
  }
}

}  // namespace

void convertToWide(MBuf<char16_t>& out, const char* s, unsigned codePage, int len, bool stopAtNul) {
  if (!s) {
    out.clear();
    return;
  }
  int n = inputLength(len, stopAtNul, len < 0 || stopAtNul ? strLenN(s, len) : 0);
  int count = 0;
  // count stays zero for an unsupported code page, and the throw at the end relies on that.
  if (n > 0 && supportedCodePage(codePage))
    walkUtf8(s, n, [&count](int cp) { count += cp >= 0x10000 ? 2 : 1; });
  out.prepare(count + 1);
  char16_t* q = out.buf;
  if (count > 0) {
    walkUtf8(s, n, [&q](int cp) {
      if (cp >= 0x10000) {
        // 0x1F600 becomes 0xF600, which gives the pair D83D DE00.
        cp -= 0x10000;
        *q++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *q++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        *q++ = static_cast<char16_t>(cp);
      }
    });
  }
  *q = 0;
  // Reached only with non-empty input and an unsupported code page; out then holds just the NUL.
  if (n > 0 && count == 0) throw SystemException("MB2W", EINVAL);
}

void convertFromWide(MBuf<char>& out, const char16_t* s, unsigned codePage, int len,
                     bool stopAtNul) {
  if (!s) {
    out.clear();
    return;
  }
  int n = inputLength(len, stopAtNul, len < 0 || stopAtNul ? wideLen(s, len) : 0);
  int count = 0;
  if (n > 0 && supportedCodePage(codePage))
    walkUtf16(s, n, [&count](int cp) {
      count += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    });
  out.prepare(count + 1);
  char* q = out.buf;
  if (count > 0) walkUtf16(s, n, [&q](int cp) { utf8Encode(cp, q); });
  *q = '\0';
  // As in convertToWide, count is zero here only for an unsupported code page.
  if (n > 0 && count == 0) throw SystemException("W2MB", EINVAL);
}

}  // namespace plat
