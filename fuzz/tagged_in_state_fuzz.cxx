// The transferred state of an AES-GCM record reader, as another process would hand it over:
// U16 length, that many bytes of state for serializeIn, then wire bytes read through the
// restored stream.

#include <crypto/AesGcmInStream.h>

#include <rdr/testing/FeedInStream.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t stateLen = std::min<size_t>(data[0] << 8 | data[1], size - 2);
  rdr::testing::FeedInStream src;
  crypto::AesGcmInStream in(&src);
  rdr::MemInStream state(data + 2, static_cast<int>(stateLen));
  try {
    in.serializeIn(state);
  } catch (plat::Exception&) {
    return 0;
  }
  src.feed(std::string(reinterpret_cast<const char*>(data + 2 + stateLen), size - 2 - stateLen));
  src.end();
  try {
    for (;;) {
      uint8_t block[100];
      in.readBytes(block, sizeof(block));
      in.setCheckpoint();
    }
  } catch (plat::Exception&) {
  }
  return 0;
}
