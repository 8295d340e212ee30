/*
 * Converts bytes to and from hexadecimal text, two digits per byte, high nibble first. Encoding
 * writes lower-case digits into a new buffer handed to String::adopt. Every decoder goes through
 * hexDigitValue, so digits of either case are accepted. hexDecode runs hexDecodeFixed into a
 * scratch buffer, and hexDecodeOrThrow turns its failure into an exception.
 */
#include <plat/BinToHex.h>

#include <plat/Assertion.h>

namespace plat {

int hexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char hexDigit(int i) {
  PLAT_ASSERT(i >= 0 && i <= 15);
  return "0123456789abcdef"[i];
}

String hexEncode(const void* data, int len) {
  // A negative length is treated as zero, which gives an empty string.
  if (len < 0) len = 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  char* out = new char[2 * len + 1];
  for (int i = 0; i < len; ++i) {
    // Example: byte 0xA7 gives 'a' from the high nibble (10), then '7'.
    out[2 * i] = hexDigit(p[i] >> 4);
    out[2 * i + 1] = hexDigit(p[i] & 15);
  }
  out[2 * len] = '\0';
  return String::adopt(out);
}

String hexEncode(const MBuf<unsigned char>& bytes) {
  return hexEncode(bytes.buf, bytes.size);
}

bool hexDecodeFixed(const char* text, int count, unsigned char* out) {
  for (int i = 0; i < count; ++i) {
    int hi = hexDigitValue(text[2 * i]);
    // The high digit is checked before the low digit is read. A text that ends early therefore
    // fails at its terminator without reading past it. On failure, out[0..i-1] are already
    // written.
    if (hi < 0) return false;
    int lo = hexDigitValue(text[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool hexDecode(const char* text, MBuf<unsigned char>& out) {
  int len = strLen(text);
  if (len % 2) return false;
  // Decoding into a scratch buffer leaves out untouched on failure. Copying the secure flag first
  // means secret bytes are never held in an ordinary buffer.
  MBuf<unsigned char> work;
  work.secure = out.secure;
  work.prepare(len / 2);
  if (!hexDecodeFixed(text, len / 2, work.buf)) return false;
  out.moveAssign(work);
  return true;
}

MBuf<unsigned char> hexDecodeOrThrow(const char* text) {
  MBuf<unsigned char> out;
  if (!hexDecode(text, out)) throw Exception("Bad hex string");
  return out;
}

bool hexDigitAccumulate(char c, int* acc) {
  int v = hexDigitValue(c);
  // On a non-digit, acc keeps its old value. Example: acc 0x1 with 'f' becomes 0x1f.
  if (v < 0) return false;
  *acc = *acc * 16 + v;
  return true;
}

}  // namespace plat
