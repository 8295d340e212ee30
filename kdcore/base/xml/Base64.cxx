/*
 * Converts between bytes and Base64 text. encode writes four alphabet characters per three bytes,
 * with "=" padding and optional line feeds, into a Base64Buffer that grows but never shrinks.
 * decode first sizes its output with base64DecodedSize, then decodeInto reads the text four
 * significant characters at a time, skipping white space, and returns 2 for success, 1 for
 * truncation and 0 for failure. A pointer returned by a Base64Buffer is valid only until its next
 * call, since reserve may move the buffer.
 */
#include <xml/Base64.h>

#include <cstdlib>

namespace xml {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 18;

// 0..63 for an alphabet character, 64 for "=", 65 for white space, 66 for anything else.
constexpr int kPad = 64, kBlank = 65, kIllegal = 66;

int classify(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return kBlank;
  return kIllegal;
}

void setError(Error* error, Error e) {
  if (error) *error = e;
}

}  // namespace

int base64EncodedLength(int length, bool formatted) {
  // Four characters for each started group of three bytes, plus the NUL. For example, 4 bytes give
  // 3/3*4+5 = 9, which is 8 characters and the NUL. Formatted output adds one line feed per 54
  // bytes (18 groups), so 54 bytes give 68+5+1 = 74.
  return (length - 1) / 3 * 4 + 5 + (formatted ? length / 54 : 0);
}

int base64DecodedSize(const char* text, Error* error) {
  setError(error, ErrorNone);
  if (!text) return 0;
  int count = 0, trailingPads = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    int v = classify(*p);
    if (v == kBlank) continue;
    if (v == kIllegal) {
      setError(error, ErrorBase64IllegalChar);
      return 0;
    }
    ++count;
    // A pad counts as a character, but only a run of pads at the very end is subtracted; data
    // after a "=" resets the run.
    trailingPads = v == kPad ? trailingPads + 1 : 0;
  }
  if (count % 4) setError(error, WarningBase64DataSize);
  // For example, four characters ending in one pad give 3*(4-1)/4 = 2 bytes.
  return 3 * (count - trailingPads) / 4;
}

namespace {

// base64DecodeInto, also telling how many bytes it wrote.
int decodeInto(const char* text, unsigned char* dest, int capacity, Error* error, int& written) {
  setError(error, ErrorNone);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  // The next character's class; -1 at the end of the text.
  auto next = [&]() {
    for (; *p; ++p) {
      int v = classify(*p);
      if (v != kBlank) {
        ++p;
        return v;
      }
    }
    return -1;
  };
  auto truncated = [&]() {
    setError(error, WarningBase64Truncated);
    return 1;
  };
  auto fail = [&](Error e) {
    setError(error, e);
    return 0;
  };

  // Every byte write follows a capacity check, so dest is never overrun.
  written = 0;
  for (;;) {
    int c1 = next();
    if (c1 < 0) return 2;
    if (c1 == kIllegal) return fail(ErrorBase64IllegalChar);
    if (c1 == kPad) return written == capacity ? 2 : truncated();

    int c2 = next();
    if (c2 < 0 || c2 == kPad) return truncated();
    if (c2 == kIllegal) return fail(ErrorBase64IllegalChar);
    if (written == capacity) return fail(ErrorBase64OutputTooSmall);
    dest[written++] = static_cast<unsigned char>(c1 << 2 | c2 >> 4);

    int c3 = next();
    if (c3 < 0) return truncated();
    if (c3 == kIllegal) return fail(ErrorBase64IllegalChar);
    // With dest already full, a pad means the text ended exactly at capacity. A group with "=="
    // decoded into capacity 1 returns 2, but into capacity 2 it reaches the truncation branch and
    // returns 1.
    if (written == capacity) return c3 == kPad ? 2 : fail(ErrorBase64OutputTooSmall);
    if (c3 == kPad) return truncated();
    dest[written++] = static_cast<unsigned char>((c2 & 15) << 4 | c3 >> 2);

    int c4 = next();
    if (c4 < 0) return truncated();
    if (c4 == kIllegal) return fail(ErrorBase64IllegalChar);
    if (written == capacity) return c4 == kPad ? 2 : fail(ErrorBase64OutputTooSmall);
    if (c4 == kPad) return truncated();
    dest[written++] = static_cast<unsigned char>((c3 & 3) << 6 | c4);
  }
}

}  // namespace

int base64DecodeInto(const char* text, unsigned char* dest, int capacity, Error* error) {
  int written = 0;
  return decodeInto(text, dest, capacity, error, written);
}

const char* Base64Buffer::encode(const unsigned char* bytes, int length, bool formatted) {
  // The reserved size already covers the line feeds and the NUL, so the writes below need no
  // bounds checks.
  reserve(base64EncodedLength(length, formatted));
  char* o = buffer_;
  int groups = 0;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
    if (formatted && ++groups == kGroupsPerLine) {
      *o++ = '\n';
      groups = 0;
    }
  }
  // One or two leftover bytes make a last group padded with "==" or "=", with zero bits filling
  // the missing low bits.
  if (length - i == 1) {
    unsigned v = bytes[i] << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = '=';
  }
  *o = '\0';
  return buffer_;
}

const unsigned char* Base64Buffer::decode(const char* text, int* size, Error* error) {
  if (size) *size = 0;
  setError(error, ErrorNone);
  if (!text) return reinterpret_cast<const unsigned char*>("");
  Error sizeWarning = ErrorNone;
  int n = base64DecodedSize(text, &sizeWarning);
  setError(error, sizeWarning);
  // Zero covers an empty or all-blank text and an illegal character alike.
  if (n == 0) return nullptr;
  // The extra byte holds the NUL written after the data.
  reserve(n + 1);
  unsigned char* dest = reinterpret_cast<unsigned char*>(buffer_);
  Error e = ErrorNone;
  int written = 0;
  int result = decodeInto(text, dest, n, &e, written);
  // A decoding error or truncation warning replaces the size warning.
  if (e != ErrorNone) setError(error, e);
  if (result == 0) return nullptr;
  // A "=" inside the text ends the decoding early: only what was written is the result.
  dest[written] = 0;
  if (size) *size = written;
  return dest;
}

void Base64Buffer::reserve(int size) {
  // Only grows. mustRealloc keeps the old contents and asserts instead of returning null.
  if (size <= capacity_) return;
  buffer_ = static_cast<char*>(mustRealloc(buffer_, size));
  capacity_ = size;
}

void Base64Buffer::free() {
  ::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
}

}  // namespace xml
