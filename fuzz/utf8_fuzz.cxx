// UTF-8 decoding and repair: whatever the input, the repaired text is valid, the decoder always
// advances within the input, and validation agrees with decoding.

#include <plat/DString.h>
#include <plat/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.data();
  const char* end = begin + text.size();

  bool allValid = true;
  int count = 0;
  // The loop stops at a NUL byte, and utf8Length over the same range must give the same number of
  // steps.
  for (const char* p = begin; p < end && *p;) {
    const char* before = p;
    int cp = plat::utf8Decode(p, static_cast<int>(end - p));
    // A decode must consume at least one byte and never pass end, or this loop would spin or read
    // past the input.
    if (p <= before || p > end) abort();
    if (cp < 0) allValid = false;
    if (cp > 0x10FFFF) abort();
    ++count;
  }
  if (plat::isValidUtf8(begin, end) != allValid) abort();
  if (plat::utf8Length(begin, end) != count) abort();

  plat::String fixed = plat::makeValidUtf8(begin, end);
  if (!plat::isValidUtf8(fixed.c_str())) abort();
  // limit is 0..15, taken from the first byte; the bounded repair must stay within it and still be
  // valid.
  int limit = size ? data[0] % 16 : 0;
  plat::String bounded = plat::makeValidUtf8(begin, end, limit);
  if (bounded.length() > limit || !plat::isValidUtf8(bounded.c_str())) abort();

  plat::DString d(text.c_str());
  d.makeValidUtf8();
  if (!plat::isValidUtf8(d.c_str())) abort();

  // pos is 0..255 and len is -64..191 (-1 with fewer than two bytes), so snapping gets negative
  // and out-of-range values and must bring both inside the text.
  int pos = size ? data[0] : 0, len = size > 1 ? data[1] - 64 : -1;
  plat::utf8SnapRange(text.c_str(), &pos, &len);
  int textLen = plat::strLen(text.c_str());
  if (pos < 0 || len < 0 || pos + len > textLen) abort();
  return 0;
}
