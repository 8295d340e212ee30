/*
 * Every growth of the buffer goes through reserve, which copies the old bytes into a block sized
 * by roundUpPow2. Each append, format and replace reserves room for its text plus the NUL, writes,
 * then sets the cached length. Whole-text rebuilds (replace, wordWrap) build into a fresh buffer
 * and swap it in; replace puts the old buffer back if building throws. Appends whose source may
 * lie in the string's own buffer recompute that pointer after reserve.
 */
#include <plat/DString.h>

#include <plat/Assertion.h>
#include <plat/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace plat {

// Refusing n above 2^30 keeps the doubling of p within int. For example, 100 gives 128, 3 gives 8,
// and 2^30 itself gives 2^30.
int roundUpPow2(int n) {
  if (n <= 8) return 8;
  if (n > (1 << 30)) throw std::bad_alloc();
  int p = 8;
  while (p < n)
    p <<= 1;
  return p;
}

DString::DString(DString&& other) noexcept
    : buf_(other.buf_), capacity_(other.capacity_), length_(other.length_) {
  other.buf_ = nullptr;
  other.capacity_ = 0;
  other.length_ = 0;
}

DString& DString::operator=(const DString& other) {
  assign(other);
  return *this;
}

DString& DString::operator=(DString&& other) noexcept {
  if (this != &other) {
    delete[] buf_;
    buf_ = other.buf_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.buf_ = nullptr;
    other.capacity_ = 0;
    other.length_ = 0;
  }
  return *this;
}

void DString::assign(const DString& other) {
  if (this == &other) return;
  delete[] buf_;
  buf_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  if (!other.buf_) return;
  // Copies other's whole capacity rather than just its text, so the copy ends with the same
  // capacity. A source without a buffer leaves this string without one.
  reserve(other.capacity_);
  memcpy(buf_, other.buf_, other.capacity_);
  length_ = other.length_;
}

String DString::takeString() {
  char* p = buf_;
  buf_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return String::adopt(p);
}

void DString::reserve(int len) {
  // A request within the current capacity does nothing. A first buffer starts as the empty text,
  // so c_str is valid right after reserve.
  if (len <= 0 || (buf_ && capacity_ >= len)) return;
  int cap = roundUpPow2(len);
  char* p = new char[cap];
  if (buf_)
    memcpy(p, buf_, capacity_);
  else
    p[0] = '\0';
  delete[] buf_;
  buf_ = p;
  capacity_ = cap;
}

DString& DString::append(const char* s, int len) {
  if (!s) return *this;
  int n = strLenN(s, len);
  int cur = length();
  // s may point into our own buffer, which reserve can move.
  bool inside = buf_ && s >= buf_ && s < buf_ + capacity_;
  ptrdiff_t offset = inside ? s - buf_ : 0;
  reserve(cur + n + 1);
  if (inside) s = buf_ + offset;
  memmove(buf_ + cur, s, n);
  buf_[cur + n] = '\0';
  length_ = cur + n;
  return *this;
}

DString& DString::appendChar(int codePoint, int count) {
  if (count < 1) return *this;
  unsigned cp = static_cast<unsigned>(codePoint);
  if (cp > 0x10FFFF) throw Exception("Unicode out of range");
  // The UTF-8 byte width of the code point; e.g. U+00E9 is 2 bytes, so count 3 needs 6 bytes plus
  // the NUL. The 64-bit product check keeps size from overflowing int.
  int width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (static_cast<long long>(width) * count > (1 << 30)) throw std::bad_alloc();
  int cur = length();
  int size = cur + width * count + 1;
  reserve(size);
  strAppendCodePoint(buf_, size, codePoint, count);
  length_ = cur + strLen(buf_ + cur);
  return *this;
}

DString& DString::appendFmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  appendFmtV(fmt, args);
  va_end(args);
  return *this;
}

DString& DString::appendFmtV(const char* fmt, va_list args) {
  int pos = length();
  // The first attempt guesses the format's own length. If vsnprintf reports n bytes, the next
  // round reserves pos+n+1. Trace with pos 0, "%s" and a 20-byte argument: reserve(3) gives 8
  // bytes, n=20 does not fit, reserve(21) gives 32 and the text fits.
  int guess = strLen(fmt);
  for (;;) {
    reserve(pos + guess + 1);
    int room = capacity_ - pos;
    // Each attempt consumes the argument list, so every attempt formats from a fresh copy.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buf_ + pos, room, fmt, copy);
    va_end(copy);
    if (n < 0) {
      // An output error (not truncation, which vsnprintf reports by its count): append nothing.
      buf_[pos] = '\0';
      length_ = pos;
      return *this;
    }
    if (n < room) {
      length_ = pos + n;
      return *this;
    }
    guess = n;
    // Drops the truncated output the failed attempt wrote, so the text stays unchanged if the next
    // round also ends early.
    buf_[pos] = '\0';
  }
}

DString& DString::appendReplaced(const char* src, const char* find, const char* replacement) {
  int findLen = strLen(find);
  // An empty find would make strstr return src every round, so the loop would never advance.
  PLAT_ASSERT(findLen);
  if (!src) return *this;
  for (;;) {
    const char* hit = strstr(src, find);
    if (!hit) return append(src);
    append(src, static_cast<int>(hit - src));
    append(replacement);
    // Searching resumes after the hit, so replaced text is never searched again. For example,
    // "aaa" with find "aa" and replacement "b" gives "ba".
    src = hit + findLen;
  }
}

DString& DString::appendQuotedArg(const char* arg) {
  if (!empty()) append(" ");
  if (!arg) arg = "";
  // Quoting is needed only for empty text or text containing a space, tab, newline or quote.
  if (*arg && !strpbrk(arg, " \t\n\"")) return append(arg);
  append("\"");
  for (const char* p = arg;; ++p) {
    int n = 0;
    // Backslashes are doubled only before a quote or the closing quote, and a quote gets one more.
    // For example, a\"b becomes "a\\\"b".
    while (*p == '\\') {
      ++n;
      ++p;
    }
    if (!*p) {
      appendChar('\\', 2 * n);
      break;
    }
    if (*p == '"') {
      appendChar('\\', 2 * n + 1);
    } else {
      appendChar('\\', n);
    }
    append(p, 1);
  }
  return append("\"");
}

void DString::replace(const char* find, const char* replacement) {
  if (!buf_) return;
  char* old = buf_;
  int oldCapacity = capacity_;
  int oldLength = length_;
  // The old buffer is detached so appendReplaced can read from it while writing into a fresh one
  // that starts at the old capacity.
  buf_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  try {
    reserve(oldCapacity);
    appendReplaced(old, find, replacement);
  } catch (...) {
    delete[] buf_;
    buf_ = old;
    capacity_ = oldCapacity;
    length_ = oldLength;
    throw;
  }
  delete[] old;
}

void DString::replaceRange(int from, int to, const char* text, int len) {
  int cur = length();
  if (from < 0 || from > to || to > cur) return;
  // The replacement may come from our own buffer.
  String copy;
  // Text inside our buffer would be moved by reserve or overwritten by the memmove, so it is
  // copied out first.
  if (buf_ && text >= buf_ && text < buf_ + capacity_) {
    copy = String(text, len);
    text = copy.c_str();
  }
  int n = strLenN(text, len);
  reserve(cur - (to - from) + n + 1);
  // Moves the tail together with its NUL. For example, "hello" with from 1, to 3 and "XYZ" moves
  // "lo" to offset 4 and gives "hXYZlo", length 6.
  memmove(buf_ + from + n, buf_ + to, cur - to + 1);
  if (n > 0) memcpy(buf_ + from, text, n);
  length_ = cur - (to - from) + n;
}

bool DString::makeValidUtf8() {
  if (!buf_ || isValidUtf8(buf_)) return false;
  String fixed = plat::makeValidUtf8(buf_);
  int n = fixed.length();
  delete[] buf_;
  buf_ = fixed.release();
  // The capacity is taken as the repaired text plus its NUL.
  capacity_ = n + 1;
  length_ = n;
  return true;
}

void DString::wordWrap(int width, int indent) {
  if (!buf_) return;
  DString out;
  out.reserve(capacity_);
  const char* p = buf_;
  // pending counts the spaces before the next word; leading spaces count toward the first word.
  int pending = 0;
  while (*p == ' ') {
    ++pending;
    ++p;
  }
  int column = 0;
  while (*p) {
    const char* word = p;
    while (*p && *p != ' ' && *p != '\n')
      ++p;
    if (p > word) {
      int w = utf8Length(word, p);
      // A word that would pass width starts a new indented line, and the spaces before it are
      // dropped. At column 0 it stays, even when longer than width. Widths are counted in UTF-8
      // characters. With width 10, "aaaa bbbbbb" wraps before bbbbbb, because 4+1+6 is 11.
      if (column + pending + w > width && column != 0) {
        out.append("\n");
        out.appendChar(' ', indent);
        column = indent;
      } else {
        out.appendChar(' ', pending);
        column += pending;
      }
      out.append(word, static_cast<int>(p - word));
      column += w;
    }
    // Spaces before an empty word (the end of a line or of the text) are dropped.
    pending = 0;
    if (*p == ' ') {
      while (*p == ' ') {
        ++pending;
        ++p;
      }
    } else if (*p == '\n') {
      out.append("\n");
      column = 0;
      ++p;
    }
  }
  *this = std::move(out);
}

String strFormat(const char* fmt, ...) {
  DString s;
  va_list args;
  va_start(args, fmt);
  s.appendFmtV(fmt, args);
  va_end(args);
  return s.takeString();
}

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

DString& expandVariables(DString& out, const char* text, const std::map<String, String>* vars,
                         bool failOnUnknown, bool useEnvironment) {
  out.clear();
  out.reserve(strLen(text) + 1);
  if (!text) return out;
  const char* p = text;
  while (*p) {
    const char* dollar = strchr(p, '$');
    if (!dollar) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<int>(dollar - p));
    p = dollar + 1;
    String name;
    if (*p == '{') {
      const char* close = strchr(p + 1, '}');
      // "${" without a closing brace takes the rest of the text as the name, and expansion ends
      // there. "${}" gives "$".
      int len = close ? static_cast<int>(close - (p + 1)) : -1;
      name = String(p + 1, len);
      p = close ? close + 1 : p + strlen(p);
      if (name.empty()) {
        out.append("$");
        continue;
      }
    } else {
      const char* start = p;
      // A bare name runs over letters, digits and underscores only, so "$HOME/x" looks up HOME.
      while (isNameChar(*p))
        ++p;
      if (p == start) {
        // "$$" is a literal dollar; a lone '$' is dropped.
        if (*p == '$') {
          out.append("$");
          ++p;
        }
        continue;
      }
      name = String(start, static_cast<int>(p - start));
    }
    if (vars) {
      auto it = vars->find(name);
      if (it != vars->end()) {
        out.append(it->second.c_str());
        continue;
      }
    }
    if (useEnvironment) {
      if (const char* value = getenv(name.c_str())) {
        out.append(value);
        continue;
      }
    }
    if (failOnUnknown) {
      // The output is emptied so a caller that catches the exception sees no partial expansion.
      out.clear();
      throw Exception("unknown environment variable: %s", name.c_str());
    }
  }
  return out;
}

}  // namespace plat
