// Integer parsing with the C library's conversions and explicit range checks.
//
// A conversion fails when it consumes nothing or overflows its type (for int and unsigned, the
// 32-bit range); the unsigned parsers also refuse a '-' anywhere in the number. The whole-text
// forms throw BadNum, the cursor forms advance past the number, the try forms return false.
// None of them leaves errno changed.

#pragma once

#include <plat/Exception.h>

#include <climits>
#include <cstdint>

namespace plat {

class BadNum : public Exception {
 public:
  explicit BadNum(const char* message) noexcept : Exception(message) {}
};

// The whole text must be a number within [min, max]; failure throws BadNum with msg, or
// "Failed to parse integer" when msg is null.
int parseInt(const char* text, int base = 10, const char* msg = nullptr, int min = INT_MIN,
             int max = INT_MAX);
unsigned parseUnsigned(const char* text, int base = 10, const char* msg = nullptr, unsigned min = 0,
                       unsigned max = UINT_MAX);
int64_t parseS64(const char* text, int base = 10);
uint64_t parseU64(const char* text, int base = 10);

// The number at the cursor, which then points past it.
int parseIntAt(char** cursor, int base = 10);
unsigned parseUnsignedAt(char** cursor, int base = 10);
int64_t parseS64At(char** cursor, int base = 10);
uint64_t parseU64At(char** cursor, int base = 10);

// out is 0 unless the conversion succeeds; the cursor is left where the conversion stopped.
bool tryParseInt(int* out, char** cursor, int base = 10);
bool tryParseUnsigned(unsigned* out, char** cursor, int base = 10);
bool tryParseS64(int64_t* out, char** cursor, int base = 10);
bool tryParseU64(uint64_t* out, char** cursor, int base = 10);

// The same over read-only texts.
inline int parseIntAt(const char** cursor, int base = 10) {
  return parseIntAt(const_cast<char**>(cursor), base);
}
inline unsigned parseUnsignedAt(const char** cursor, int base = 10) {
  return parseUnsignedAt(const_cast<char**>(cursor), base);
}
inline int64_t parseS64At(const char** cursor, int base = 10) {
  return parseS64At(const_cast<char**>(cursor), base);
}
inline uint64_t parseU64At(const char** cursor, int base = 10) {
  return parseU64At(const_cast<char**>(cursor), base);
}
inline bool tryParseInt(int* out, const char** cursor, int base = 10) {
  return tryParseInt(out, const_cast<char**>(cursor), base);
}
inline bool tryParseUnsigned(unsigned* out, const char** cursor, int base = 10) {
  return tryParseUnsigned(out, const_cast<char**>(cursor), base);
}
inline bool tryParseS64(int64_t* out, const char** cursor, int base = 10) {
  return tryParseS64(out, const_cast<char**>(cursor), base);
}
inline bool tryParseU64(uint64_t* out, const char** cursor, int base = 10) {
  return tryParseU64(out, const_cast<char**>(cursor), base);
}

// A number written plainly, as settings files hold it: the whole text is decimal digits after
// an optional '-', or "0x" (or "0X") and hexadecimal digits; no blanks, no '+', no second
// prefix. False unless the value lies within [min, max]; out gets it in two's complement.
bool tryParsePlainInteger(const char* text, int64_t min, uint64_t max, uint64_t* out);

// Two decimal ints separated by the first 'x' or ',' ("1920x1080", "3,4"); false on any error.
bool parseIntPair(int* first, int* second, const char* text);
// A width and height as parseIntPair reads them.
bool parseSize(const char* text, int* width, int* height);
// "x1,y1 to x2,y2" or "WxH at X,Y" (which gives X, Y, X + W, Y + H); false on any error.
bool parseRect(int* left, int* top, int* right, int* bottom, const char* text);

}  // namespace plat
