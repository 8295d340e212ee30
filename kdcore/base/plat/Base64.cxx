/*
 * Decodes Base64 through a compile-time table from character to 6-bit value. The output goes to a
 * private work buffer and reaches out only on success, so a rejected text leaves out as it was.
 */
#include <plat/Base64.h>

#include <array>

namespace plat {

namespace {

constexpr std::array<signed char, 256> makeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t)
    v = -1;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<signed char>(i);
    t['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    t['0' + i] = static_cast<signed char>(52 + i);
  // Both alphabets share values: '+' or '-' is 62, and '/' or '_' is 63.
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}

constexpr std::array<signed char, 256> kValue = makeTable();

}  // namespace

bool base64Decode(const char* text, MBuf<unsigned char>& out) {
  int len = strLen(text);
  // One character left over in a final group carries only 6 bits, which is less than a byte.
  if (len % 4 == 1) return false;
  MBuf<unsigned char> work;
  work.secure = out.secure;
  work.prepare((len + 3) / 4 * 3);
  unsigned char* q = work.buf;
  // acc is never reset. Each byte takes only its low 8 bits, so older bits and unsigned wraparound
  // do not matter.
  unsigned acc = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int pos = i % 4;
    // '=' ends decoding, and is accepted only as the last two characters at group positions 2 and
    // 3, or as the last character at position 3.
    if (c == '=') {
      bool thirdOfPair = pos == 2 && i == len - 2 && text[i + 1] == '=';
      bool lastOfGroup = pos == 3 && i == len - 1;
      if (!thirdOfPair && !lastOfGroup) return false;
      break;
    }
    int v = kValue[c];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (pos == 1) *q++ = static_cast<unsigned char>(acc >> 4);
    if (pos == 2) *q++ = static_cast<unsigned char>(acc >> 2);
    if (pos == 3) *q++ = static_cast<unsigned char>(acc);
  }
  int n = static_cast<int>(q - work.buf);
  // A large work buffer mostly unused is not kept.
  if (work.size > 127 && n < work.size / 2) {
    MBuf<unsigned char> fitted;
    fitted.secure = work.secure;
    fitted.assign(n, work.buf);
    work.moveAssign(fitted);
  } else {
    work.prepare(n);
  }
  out.moveAssign(work);
  return true;
}

}  // namespace plat
