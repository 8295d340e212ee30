// ZlibInStream over arbitrary bytes: the first byte picks gzip or zlib and the buffer size.

#include <rdr/ZlibInStream.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool gzip = data[0] & 1;
  int bufSize = 16 << (data[0] >> 1 & 7);
  rdr::MemInStream src(data + 1, static_cast<int>(size - 1));
  try {
    rdr::ZlibInStream in(bufSize, gzip);
    in.setUnderlying(&src);
    uint8_t buf[1000];
    // Bounded: a small input may inflate to a great deal.
    for (int total = 0; total < (1 << 22); total += sizeof buf) {
      in.readBytes(buf, sizeof buf);
      in.setCheckpoint();
    }
  } catch (plat::Exception&) {
  }
  return 0;
}
