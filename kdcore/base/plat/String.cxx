/*
 * Implements null-tolerant C-string helpers: length, prefix and search tests, appends into fixed
 * buffers that keep a trailing NUL and trim a partial UTF-8 sequence through strCutUtf8, the owned
 * String and SecureString buffers, in-place editing and cursor-based tokenisers. Copies are made
 * with new[], except secureStrDup, which uses malloc. SecureString sends every release through
 * replaceBuf, so a held text is zeroed before it is deleted. The three tokeniser entry points
 * share one template and differ only in how they recognise a separator.
 */
#include <plat/String.h>

#include <plat/Assertion.h>
#include <plat/utf8.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace plat {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int asciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

// --- allocation, length, comparison and search ---------------------------------------------

char* strDup(const char* s, int len) {
  if (!s) return nullptr;
  int n = strLenN(s, len);
  char* p = new char[n + 1];
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

char* secureStrDup(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  char* p = static_cast<char*>(malloc(n + 1));
  if (!p) throw std::bad_alloc();
  // Copying n + 1 bytes carries the terminating NUL along.
  secureCopy(p, s, n + 1);
  return p;
}

int strLen(const char* s) {
  return s ? static_cast<int>(strlen(s)) : 0;
}

int strLenN(const char* s, int len) {
  if (!s) return 0;
  if (len < 0) return strLen(s);
  // memchr looks at no more than len bytes, so s need not hold a NUL in that range; "abcdef" with
  // len 3 gives 3.
  const void* nul = memchr(s, '\0', len);
  return nul ? static_cast<int>(static_cast<const char*>(nul) - s) : len;
}

bool strStartsWith(const char* s, const char* prefix) {
  if (!prefix) return true;
  if (!s) return *prefix == '\0';
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool strStartsWithNoCase(const char* s, const char* prefix) {
  if (!prefix) return true;
  if (!s) return *prefix == '\0';
  return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

bool strEndsWith(const char* s, const char* suffix) {
  if (!suffix) return true;
  if (!s) return *suffix == '\0';
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

bool strEndsWithNoCase(const char* s, const char* suffix) {
  if (!suffix) return true;
  if (!s) return *suffix == '\0';
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && strncasecmp(s + n - m, suffix, m) == 0;
}

const char* strFindNoCase(const char* s, const char* needle) {
  if (!s || !needle || !*needle) return s;
  size_t m = strlen(needle);
  for (; *s; ++s)
    if (strncasecmp(s, needle, m) == 0) return s;
  return nullptr;
}

bool strHasChar(const char* begin, const char* end, char c) {
  if (!begin) return false;
  for (const char* p = begin; (!end || p < end) && *p; ++p)
    if (*p == c) return true;
  return false;
}

bool strHasNonBlank(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (!isBlank(*s)) return true;
  return false;
}

int strCmpNullSafe(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return strcmp(a, b);
}

bool constTimeEqual(const void* a, const void* b, size_t n) {
  // Every volatile read must be performed, and differences are ORed together rather than returned
  // at the first mismatch, so the loop always runs over all n bytes.
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i)
    diff |= x[i] ^ y[i];
  return diff == 0;
}

uint64_t strHash(const char* s) {
  uint64_t h = 14695981039346656037ull;
  if (!s) return h;
  for (; *s; ++s) {
    // The byte is widened as a signed char: part of the hash's definition.
    h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
    h *= 1099511628211ull;
  }
  return h;
}

// --- bounded appends -------------------------------------------------------------------------

void strCutUtf8(char* p, int size) {
  if (size < 2) return;
  unsigned char* begin = reinterpret_cast<unsigned char*>(p);
  unsigned char* last = begin + size - 2;
  // last is the final text byte, the one after it being reserved for NUL; limit lets the backward
  // scan step over at most three continuation bytes.
  unsigned char* limit = size >= 5 ? begin + size - 5 : begin;
  unsigned char* q = last;
  while ((*q & 0xC0) == 0x80) {
    if (q == limit) return;  // nothing but continuation bytes: not ours to judge
    --q;
  }
  if (*q < 0x80) return;
  // Example: size 4 holding 'a', 0xE2, 0x82: q backs up to 0xE2, whose three leading one bits give
  // n = 3, so the sequence would end at index 3, past last (index 2), and 0xE2 is replaced by NUL.
  int n = 0;
  for (unsigned char c = *q; c & 0x80; c <<= 1)
    ++n;
  if (n >= 2 && n <= 4 && q + n - 1 > last) *q = '\0';
}

int strAppend(char* buf, int bufSize, const char* s, int len) {
  int cur = strLen(buf);
  int n = strLenN(s, len);
  if (cur + n < bufSize) {
    if (n > 0) memcpy(buf + cur, s, n);
    buf[cur + n] = '\0';
    return cur + n;
  }
  // Not enough room: with bufSize 8, cur 5 and "xyz", only "xy" is copied, and strCutUtf8 then
  // sees those bytes plus the NUL slot.
  n = bufSize - cur - 1;
  if (n > 0) memcpy(buf + cur, s, n);
  strCutUtf8(buf + cur, n + 1);
  buf[cur + n] = '\0';
  return cur + n;
}

int strAppendCodePoint(char* buf, int bufSize, int codePoint, int count) {
  int cur = strLen(buf);
  unsigned cp = static_cast<unsigned>(codePoint);
  // width is the code point's UTF-8 length; if width times count exceeds the space before the NUL,
  // count drops to the whole copies that fit, e.g. room 5 and width 2 give 2.
  int width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  int room = bufSize - cur - 1;
  if (static_cast<long long>(width) * count > room) count = room / width;
  if (count < 1) return cur;
  char* out = buf + cur;
  if (width == 1) {
    memset(out, codePoint, count);
    out += count;
  } else {
    for (int i = 0; i < count; ++i)
      utf8Encode(codePoint, out);
  }
  *out = '\0';
  return static_cast<int>(out - buf);
}

void strAppendFmtV(char* buf, int bufSize, const char* fmt, va_list args) {
  int pos = strLen(buf);
  int room = bufSize - pos;
  if (room <= 0) return;
  int n = vsnprintf(buf + pos, room, fmt, args);
  // A negative result, or one of room or more, means the output was not written in full, so the
  // tail is trimmed to whole UTF-8 sequences; the last buffer byte is set to NUL either way.
  if (n < 0 || n >= room) strCutUtf8(buf + pos, room);
  buf[bufSize - 1] = '\0';
}

void strAppendFmtN(char* buf, int bufSize, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  strAppendFmtV(buf, bufSize, fmt, args);
  va_end(args);
}

char* strAppendFmt(char (&buf)[256], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  strAppendFmtV(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

char* strAppendFmt64(char (&buf)[64], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  strAppendFmtV(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

char* strAppendFmt16(char (&buf)[16], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  strAppendFmtV(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

int strCopy(char* dst, const char* src, int dstSize) {
  int n = strLen(src);
  if (dstSize <= 0) return n;
  // The return stays strlen(src), so a result of dstSize or more tells the caller the text was
  // cut.
  int m = n < dstSize - 1 ? n : dstSize - 1;
  memcpy(dst, src, m);
  dst[m] = '\0';
  return n;
}

// --- secrets ---------------------------------------------------------------------------------

void secureZero(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

void secureCopy(char* dst, const char* src, size_t n) {
  // Byte by byte through volatile so no library routine keeps a copy in its own buffers.
  volatile char* d = dst;
  for (size_t i = 0; i < n; ++i)
    d[i] = src[i];
}

// --- owned strings ---------------------------------------------------------------------------

String& String::operator=(const String& other) {
  if (this != &other) *this = other.buf_;
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    delete[] buf_;
    buf_ = other.buf_;
    other.buf_ = nullptr;
  }
  return *this;
}

String& String::operator=(const char* s) {
  // The copy is made before the old buffer is deleted, so s may point into this string's own text.
  char* p = strDup(s);
  delete[] buf_;
  buf_ = p;
  return *this;
}

bool StrCaseLess::operator()(const String& a, const String& b) const {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.c_str());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b.c_str());
  // Null sorts first: a null a is less than a non-null b, and two nulls are equal.
  if (!x || !y) return !x && y;
  for (;; ++x, ++y) {
    int cx = asciiLower(*x), cy = asciiLower(*y);
    if (cx != cy) return cx < cy;
    // Both texts ended together with no difference, so they are equal and a is not less.
    if (!cx) return false;
  }
}

SecureString& SecureString::operator=(const SecureString& other) {
  if (this != &other) assign(other.buf_);
  return *this;
}

SecureString& SecureString::operator=(SecureString&& other) noexcept {
  if (this != &other) {
    // replaceBuf wipes and frees this object's text before taking over other's buffer, which other
    // then gives up.
    replaceBuf(other.buf_);
    other.buf_ = nullptr;
  }
  return *this;
}

void SecureString::assign(const char* s, int len) {
  // The old text is wiped and freed before the new copy exists, so a throwing new[] leaves this
  // string null.
  replaceBuf(nullptr);
  if (!s) return;
  int n = strLenN(s, len);
  char* p = new char[n + 1];
  secureCopy(p, s, n);
  p[n] = '\0';
  buf_ = p;
}

void SecureString::replaceBuf(char* p) noexcept {
  if (buf_) {
    secureZero(buf_, strlen(buf_));
    delete[] buf_;
  }
  buf_ = p;
}

// --- in-place editing ------------------------------------------------------------------------

void strToLower(String& s) {
  for (char* p = s.data(); p && *p; ++p)
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

void strToUpper(String& s) {
  for (char* p = s.data(); p && *p; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

void strToLowerAscii(String& s) {
  for (char* p = s.data(); p && *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p += 'a' - 'A';
}

void strToUpperAscii(String& s) {
  for (char* p = s.data(); p && *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p -= 'a' - 'A';
}

void strTrimLeft(char* s) {
  if (!s) return;
  char* p = s;
  while (isBlank(*p))
    ++p;
  // strlen(p) + 1 moves the NUL too; memmove because source and destination overlap.
  if (p != s) memmove(s, p, strlen(p) + 1);
}

void strTrimRight(char* s) {
  if (!s) return;
  char* end = s + strlen(s);
  while (end > s && isBlank(end[-1]))
    --end;
  *end = '\0';
}

void strRemoveChars(char* s, const char* set) {
  if (!s || !set) return;
  char* out = s;
  for (const char* p = s; *p; ++p)
    if (!strchr(set, *p)) *out++ = *p;
  *out = '\0';
}

void strInsertEvery(String& s, char sep, int n) {
  int len = s.length();
  if (n <= 0 || len <= n) return;
  // One separator per boundary: "abcde" with n 2 gives extra (5 - 1) / 2 = 2 and "ab-cd-e".
  int extra = (len - 1) / n;
  char* p = new char[len + extra + 1];
  char* out = p;
  const char* in = s.c_str();
  for (int i = 0; i < len; ++i) {
    if (i > 0 && i % n == 0) *out++ = sep;
    *out++ = in[i];
  }
  *out = '\0';
  s = String::adopt(p);
}

int controlEscapeValue(int letter, const char* letters) {
  static constexpr char kLetters[] = "abfnrtv";
  static constexpr char kValues[] = {7, 8, 12, 10, 13, 9, 11};
  // The range check keeps letter 0 out, since strchr would find the terminating NUL of letters and
  // accept it.
  if (letter <= 0 || letter > 127 || !std::strchr(letters, letter)) return -1;
  const char* at = std::strchr(kLetters, letter);
  return at ? kValues[at - kLetters] : -1;
}

// --- tokenisers ------------------------------------------------------------------------------

namespace {

// One tokeniser, parameterised by how a separator is recognised at a position: the matcher
// returns the separator's length there, or 0. found receives the first byte of the separator
// that ended the token, or NUL when the token ran to the end.
template <typename Match>
char* tokenise(char** cursor, bool skipRepeats, char* found, Match match) {
  if (found) *found = '\0';
  if (!cursor || !*cursor) return nullptr;
  char* p = *cursor;
  // Skipping leading separators can use up the text: ",,," with skipRepeats gives no token and a
  // null cursor.
  if (skipRepeats) {
    while (int n = match(p))
      p += n;
    if (!*p) {
      *cursor = nullptr;
      return nullptr;
    }
  }
  char* token = p;
  int n = 0;
  while (*p && !(n = match(p)))
    ++p;
  // Without skipRepeats, "a," yields "a" with the cursor at the empty rest; the next call then
  // returns "" here and nulls the cursor.
  if (!*p) {
    *cursor = nullptr;
    return token;
  }
  if (found) *found = *p;
  *p = '\0';
  p += n;
  // Trailing separators are consumed now, so a text that ends in separators nulls the cursor
  // instead of giving a further empty token.
  if (skipRepeats) {
    while (int m = match(p))
      p += m;
    if (!*p) p = nullptr;
  }
  *cursor = p;
  return token;
}

}  // namespace

char* strTokNext(char** cursor, char sep, bool skipRepeats) {
  return tokenise(cursor, skipRepeats, nullptr,
                  [sep](const char* p) { return *p && *p == sep ? 1 : 0; });
}

char* strTokAny(char** cursor, const char* seps, char* sepFound, bool skipRepeats) {
  // strchr(seps, '\0') would find the NUL of seps, so the *p test keeps the terminator from
  // counting as a separator.
  return tokenise(cursor, skipRepeats, sepFound,
                  [seps](const char* p) { return *p && strchr(seps, *p) ? 1 : 0; });
}

char* strTokStr(char** cursor, const char* sep, bool skipRepeats) {
  int sepLen = strLen(sep);
  PLAT_ASSERT(sepLen > 0);
  return tokenise(cursor, skipRepeats, nullptr, [sep, sepLen](const char* p) {
    return strncmp(p, sep, sepLen) == 0 ? sepLen : 0;
  });
}

char* strSplitLast(char** cursor, char sep) {
  if (!cursor || !*cursor) return nullptr;
  char* text = *cursor;
  char* last = strrchr(text, sep);
  // A NUL sep would make strrchr return the terminator, so that case, like a missing sep, returns
  // the whole text and nulls the cursor. "a/b/c" with '/' returns "c" and leaves "a/b" at the
  // cursor.
  if (!last || !sep) {
    *cursor = nullptr;
    return text;
  }
  *last = '\0';
  return last + 1;
}

void strSkipChars(char** cursor, const char* set) {
  if (!cursor || !*cursor || !set) return;
  char* p = *cursor;
  while (*p && strchr(set, *p))
    ++p;
  *cursor = *p ? p : nullptr;
}

void strSkipRepeats(char** cursor, const char* sep, int sepLen) {
  if (!cursor || !*cursor) return;
  int n = strLenN(sep, sepLen);
  char* p = *cursor;
  if (n > 0)
    while (strncmp(p, sep, n) == 0)
      p += n;
  *cursor = *p ? p : nullptr;
}

void splitToSet(const char* text, std::set<String>& out, char sep) {
  if (!text) return;
  // The tokeniser writes NULs, so it runs on a copy; the set drops duplicates, e.g. "a,b,a" adds
  // "a" and "b", while "" adds one empty string.
  String copy(text);
  char* cursor = copy.data();
  while (cursor)
    out.insert(String(strTokNext(&cursor, sep)));
}

std::set<String> splitToSetNew(const char* text, char sep) {
  std::set<String> out;
  splitToSet(text, out, sep);
  return out;
}

}  // namespace plat
