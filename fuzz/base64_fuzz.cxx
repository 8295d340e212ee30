// Base64 decoding of arbitrary text: never reads or writes out of bounds, and a decoded result
// has the size its text implies.

#include <plat/Base64.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::MBuf<unsigned char> out;
  out.secure = size && (data[0] & 1);
  if (plat::base64Decode(text.c_str(), out)) {
    size_t len = plat::strLen(text.c_str());
    size_t digits = len;
    while (digits && text[digits - 1] == '=')
      --digits;
    if (static_cast<size_t>(out.size) != digits * 3 / 4) abort();
    if (out.secure != (size && (data[0] & 1))) abort();
  }
  return 0;
}
