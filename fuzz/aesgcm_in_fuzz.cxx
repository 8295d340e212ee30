// The AES-GCM record reader over arbitrary input, delivered in chunks whose size comes from the
// input. Bit 0 of the second byte chooses what the rest is: raw wire bytes, or a script of
// records that are sealed properly (so the fuzzer reaches the plain bytes) and then damaged
// where the script says.

#include <crypto/AesGcmInStream.h>
#include <crypto/AesGcmOutStream.h>

#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kNonce[12] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};

// Script: per record one length byte, one damage byte (0: none, else the bit to flip, counted
// in the record's wire bytes), then the plain bytes.
std::string sealScript(const uint8_t* p, size_t n, int keyLen) {
  rdr::MemOutStream wire;
  crypto::AesGcmOutStream out(&wire, 200);
  out.setKey(rdr::Span{keyLen, kKey}, kNonce);
  std::string result;
  while (n >= 2) {
    size_t len = std::min<size_t>(p[0], n - 2);
    int damage = p[1];
    out.writeBytes(p + 2, static_cast<int>(len));
    out.flush();
    std::string rec(reinterpret_cast<const char*>(wire.data()), wire.length());
    wire.clear();
    if (damage && !rec.empty())
      rec[(damage / 8) % rec.size()] ^= static_cast<char>(1 << (damage % 8));
    result += rec;
    p += 2 + len;
    n -= 2 + len;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t chunk = 1 + data[0] % 97;
  int keyLen = data[1] & 2 ? 32 : 16;
  int bufSize = data[1] & 4 ? 64 : 0;
  std::string input = data[1] & 1 ? sealScript(data + 2, size - 2, keyLen)
                                  : std::string(reinterpret_cast<const char*>(data + 2), size - 2);
  rdr::testing::FeedInStream src(128);
  crypto::AesGcmInStream in(&src, bufSize);
  in.setKey(rdr::Span{keyLen, kKey}, kNonce);
  try {
    for (size_t pos = 0; pos <= input.size(); pos += chunk) {
      if (pos < input.size())
        src.feed(input.substr(pos, chunk));
      else
        src.end();
      try {
        for (;;) {
          in.readU8();
          in.readU16();
          uint8_t block[40];
          in.readBytes(block, sizeof(block));
          in.setCheckpoint();
        }
      } catch (rdr::BlockException&) {
      }
    }
  } catch (plat::Exception&) {
  }
  return 0;
}
