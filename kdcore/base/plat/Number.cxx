/*
 * Converts text to int, unsigned, int64_t and uint64_t through strtoll and strtoull, adding the
 * range and sign checks these lack. Each type has one convert, shared by three families. parseX
 * throws BadNum unless the whole text is a number in range, parseXAt reads at a cursor and moves
 * it on success, and tryParseX returns false with 0 in out. tryParsePlainInteger reads the digits
 * itself, and the pair, size and rect readers build on whole decimal conversions.
 */
#include <plat/Number.h>

#include <plat/String.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {

// Puts errno back as the caller had it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  // errno is zeroed before a conversion to tell ERANGE from a stale value; restoring it keeps that
  // hidden from callers.
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

bool hasMinus(const char* begin, const char* end) {
  // Only the consumed part is searched, so a '-' after the number does not count.
  return memchr(begin, '-', end - begin) != nullptr;
}

// The C library leaves the end pointer unset for a base it refuses, so those never reach it.
bool validBase(const char* text, char** end, int base) {
  *end = const_cast<char*>(text);
  // end starts at text, so a refused base reads as nothing consumed.
  return base == 0 || (base >= 2 && base <= 36);
}

// Each conversion: false when nothing was consumed or the value does not fit; end is where the
// C library stopped. long is 64-bit here, so the 32-bit ranges are checked explicitly.
bool convert(const char* text, char** end, int base, int* out) {
  if (!validBase(text, end, base)) return false;
  ErrnoKeeper keep;
  errno = 0;
  long long v = strtoll(text, end, base);
  // strtoll reads 64 bits, so "3000000000" converts but fails the int range.
  if (*end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool convert(const char* text, char** end, int base, unsigned* out) {
  if (!validBase(text, end, base)) return false;
  ErrnoKeeper keep;
  errno = 0;
  unsigned long long v = strtoull(text, end, base);
  // strtoull negates a leading minus instead of refusing it, so any minus in the consumed text
  // fails; this is what turns away "-0".
  if (*end == text || errno == ERANGE || v > UINT_MAX || hasMinus(text, *end)) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

bool convert(const char* text, char** end, int base, int64_t* out) {
  if (!validBase(text, end, base)) return false;
  ErrnoKeeper keep;
  errno = 0;
  long long v = strtoll(text, end, base);
  if (*end == text || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool convert(const char* text, char** end, int base, uint64_t* out) {
  if (!validBase(text, end, base)) return false;
  ErrnoKeeper keep;
  errno = 0;
  unsigned long long v = strtoull(text, end, base);
  // Without the minus check, "-1" would read as 2^64 - 1.
  if (*end == text || errno == ERANGE || hasMinus(text, *end)) return false;
  *out = v;
  return true;
}

template <typename T>
bool convertWhole(const char* text, int base, T* out) {
  if (!text) return false;
  char* end = nullptr;
  // Leading blanks pass, since the C library skips them, but anything after the number fails: "
  // 12" is whole, "12 " is not.
  return convert(text, &end, base, out) && *end == '\0';
}

template <typename T>
T parseWhole(const char* text, int base, const char* msg, T min, T max) {
  T v{};
  // The same msg is thrown for text that is not a number and for a number outside [min, max].
  if (!convertWhole(text, base, &v) || v < min || v > max) throw BadNum(msg);
  return v;
}

template <typename T>
T parseAt(char** cursor, int base, const char* msg) {
  T v{};
  char* end = nullptr;
  // The cursor moves only on success; a null cursor or text throws.
  if (!cursor || !*cursor || !convert(*cursor, &end, base, &v)) throw BadNum(msg);
  *cursor = end;
  return v;
}

template <typename T>
bool tryParse(T* out, char** cursor, int base) {
  *out = 0;
  // The cursor still moves to where the C library stopped, e.g. past the digits of an int that
  // does not fit.
  if (!cursor || !*cursor) return false;
  T v{};
  char* end = *cursor;
  bool ok = convert(*cursor, &end, base, &v);
  *cursor = end;
  if (ok) *out = v;
  return ok;
}

constexpr const char* kBadInt = "Failed to parse integer";
constexpr const char* kBadS64 = "Failed to parse S64 integer";
constexpr const char* kBadU64 = "Failed to parse U64 integer";

}  // namespace

int parseInt(const char* text, int base, const char* msg, int min, int max) {
  return parseWhole<int>(text, base, msg ? msg : kBadInt, min, max);
}

unsigned parseUnsigned(const char* text, int base, const char* msg, unsigned min, unsigned max) {
  return parseWhole<unsigned>(text, base, msg ? msg : kBadInt, min, max);
}

int64_t parseS64(const char* text, int base) {
  return parseWhole<int64_t>(text, base, kBadS64, INT64_MIN, INT64_MAX);
}

uint64_t parseU64(const char* text, int base) {
  return parseWhole<uint64_t>(text, base, kBadU64, 0, UINT64_MAX);
}

int parseIntAt(char** cursor, int base) {
  return parseAt<int>(cursor, base, kBadInt);
}
unsigned parseUnsignedAt(char** cursor, int base) {
  return parseAt<unsigned>(cursor, base, kBadInt);
}
int64_t parseS64At(char** cursor, int base) {
  return parseAt<int64_t>(cursor, base, kBadS64);
}
uint64_t parseU64At(char** cursor, int base) {
  return parseAt<uint64_t>(cursor, base, kBadU64);
}

bool tryParseInt(int* out, char** cursor, int base) {
  return tryParse(out, cursor, base);
}
bool tryParseUnsigned(unsigned* out, char** cursor, int base) {
  return tryParse(out, cursor, base);
}
bool tryParseS64(int64_t* out, char** cursor, int base) {
  return tryParse(out, cursor, base);
}
bool tryParseU64(uint64_t* out, char** cursor, int base) {
  return tryParse(out, cursor, base);
}

bool tryParsePlainInteger(const char* text, int64_t min, uint64_t max, uint64_t* out) {
  if (!text) return false;
  const bool negative = *text == '-';
  const char* p = negative ? text + 1 : text;
  int base = 10;
  // Hex is read only without a minus; blanks and '+' are refused, and every character to the end
  // must be a digit.
  if (!negative && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Magnitudes up to 2^64 - 1; the sign is applied after.
  uint64_t v = 0;
  const char* digits = p;
  for (; *p; ++p) {
    int d = -1;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    // Refuses a digit that would take v past 2^64 - 1, before multiplying.
    if (d < 0 || v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  if (p == digits) return false;
  if (negative) {
    // -min as an unsigned magnitude, without overflowing for INT64_MIN.
    const uint64_t limit = min < 0 ? uint64_t(-(min + 1)) + 1 : 0;
    // With min = -128 the limit is 127 + 1 = 128, so "-128" passes and "-129" fails; negatives
    // come back in two's complement, "-5" as 2^64 - 5.
    if (v > limit || (v != 0 && min >= 0)) return false;
    *out = 0 - v;
    return true;
  }
  if (v > max || (min > 0 && v < uint64_t(min))) return false;
  *out = v;
  return true;
}

namespace {

// Two decimal ints around the first of seps in text.
bool parsePair(const std::string& text, const char* seps, int* a, int* b) {
  // Outputs are written only when both sides convert; "10, 20" passes because the blank leads, "10
  // ,20" fails.
  size_t sep = text.find_first_of(seps);
  if (sep == std::string::npos) return false;
  int x = 0, y = 0;
  if (!convertWhole(text.substr(0, sep).c_str(), 10, &x) ||
      !convertWhole(text.c_str() + sep + 1, 10, &y))
    return false;
  *a = x;
  *b = y;
  return true;
}

}  // namespace

bool parseIntPair(int* first, int* second, const char* text) {
  return text && parsePair(text, "x,", first, second);
}

bool parseSize(const char* text, int* width, int* height) {
  return parseIntPair(width, height, text);
}

bool parseRect(int* left, int* top, int* right, int* bottom, const char* text) {
  if (!text) return false;
  std::string s(text);
  size_t sep = s.find_first_of("x,");
  if (sep == std::string::npos) return false;
  // The first separator picks the form: ',' for "x1,y1 to x2,y2", 'x' for "WxH at X,Y".
  if (s[sep] == ',') {
    size_t to = s.find(" to ");
    int x1, y1, x2, y2;
    if (to == std::string::npos || !parsePair(s.substr(0, to), ",", &x1, &y1) ||
        !parsePair(s.substr(to + 4), ",", &x2, &y2))
      return false;
    *left = x1, *top = y1, *right = x2, *bottom = y2;
    return true;
  }
  size_t at = s.find(" at ");
  int w, h, x, y;
  if (at == std::string::npos || !parsePair(s.substr(0, at), "x", &w, &h) ||
      !parsePair(s.substr(at + 4), ",", &x, &y))
    return false;
  // "20x10 at 5,6" gives 5, 6, 25, 16; a sum past the int range fails.
  long long r = static_cast<long long>(x) + w, b = static_cast<long long>(y) + h;
  if (r < INT_MIN || r > INT_MAX || b < INT_MIN || b > INT_MAX) return false;
  *left = x, *top = y, *right = static_cast<int>(r), *bottom = static_cast<int>(b);
  return true;
}

}  // namespace plat
