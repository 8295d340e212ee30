// PNG decoding of arbitrary bytes: a PngException or a decoded image, nothing else.

#include <kdutil/PngFile.h>
#include <rfb/ManagedPixelBuffer.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    kdutil::PngFile png(data, static_cast<int>(size), size % 2, "fuzz");
    rfb::Point s = png.getSize();
    if (s.x <= 0 || s.y <= 0) abort();
    if (int64_t{s.x} * s.y > 1 << 22) return 0;  // the built-in images are small
    rfb::ManagedPixelBuffer pb(&png);
  } catch (kdutil::PngException&) {
  }
  return 0;
}
