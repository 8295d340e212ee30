// Hexadecimal text of byte buffers: lower-case on output, either case on input.

#pragma once

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/String.h>

namespace plat {

// Two lower-case digits per byte, high nibble first.
String hexEncode(const MBuf<unsigned char>& bytes);
String hexEncode(const void* data, int len);
// '0'..'9', 'a'..'f' for 0..15; anything else is a fatal assertion.
char hexDigit(int i);
// False (out unchanged) for an odd length or a character that is not a hex digit. A secure
// out stays secure.
bool hexDecode(const char* text, MBuf<unsigned char>& out);
// Throws "Bad hex string".
MBuf<unsigned char> hexDecodeOrThrow(const char* text);
// Exactly count digit pairs into out; false at the first character that is not a hex digit.
bool hexDecodeFixed(const char* text, int count, unsigned char* out);
// 0..15 for a hex digit of either case, else -1.
int hexDigitValue(int c);
// acc = acc * 16 + the digit's value when c is a hex digit.
bool hexDigitAccumulate(char c, int* acc);

}  // namespace plat
