// Hex decoding of arbitrary text: success exactly for even-length hex texts, and encoding the
// result gives the text back in lower case.

#include <plat/BinToHex.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  bool expect = text.size() % 2 == 0;
  for (char c : text)
    expect = expect && isxdigit(static_cast<unsigned char>(c));
  plat::MBuf<unsigned char> out;
  out.secure = size && (data[0] & 1);
  bool ok = plat::hexDecode(text.c_str(), out);
  if (ok != expect) abort();
  if (ok) {
    std::string lower;
    for (char c : text)
      lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != plat::hexEncode(out).c_str()) abort();
    if (out.secure != (size && (data[0] & 1))) abort();
  }
  return 0;
}
