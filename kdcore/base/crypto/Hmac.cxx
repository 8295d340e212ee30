/*
 * Implements HMAC on top of a Sha digest whose pads are computed once per key, plus HKDF built
 * from two Hmac objects. setKey hashes an over-long key, derives ipad and opad, and calls reset,
 * which feeds ipad into the digest. update then feeds the message, and finish runs the inner
 * digest and the outer hash over opad and the inner result. Serialization writes the digest state
 * and both pads. It does not write blockSize, so the reader must be built with the same
 * digestBits.
 */
#include <crypto/Hmac.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <algorithm>
#include <cstring>

namespace crypto {

namespace {
// Longest digest (SHA-512) in bytes; sizes the buffers for a hashed key and for an inner digest.
constexpr int kMaxDigestLen = 64;
}  // namespace

// Block size is 64 bytes for SHA-1, 224 and 256, and 128 for SHA-384 and 512. Only blockSize pad
// bytes are ever hashed, even though the pads hold kPadSize.
Hmac::Hmac(int digestBits, rdr::Span key)
    : sha(digestBits, true), blockSize(digestBits <= 256 ? 64 : 128) {
  // An empty key is a key too (all-zero pads), as the RFC has it: HKDF with an empty salt
  // relies on that.
  setKey(key);
}

Hmac::~Hmac() {
  plat::secureZero(ipad, sizeof(ipad));
  plat::secureZero(opad, sizeof(opad));
}

void Hmac::setKey(rdr::Span key) {
  uint8_t hashed[kMaxDigestLen];
  // A key longer than the block is replaced by its digest; e.g. a 100-byte key under SHA-256
  // (block 64) becomes 32 bytes.
  if (key.length > blockSize) {
    Sha keySha(sha.digestBits(), true);
    keySha.update(key);
    keySha.finish(hashed, sizeof(hashed));
    key = rdr::Span{keySha.digestLen(), hashed};
  }
  memset(ipad, 0, sizeof(ipad));
  if (key.length > 0) memcpy(ipad, key.data, key.length);
  plat::secureZero(hashed, sizeof(hashed));
  // The loop covers all kPadSize bytes, so with a 64-byte block the unused tail of each pad is
  // also set, though never hashed.
  for (int i = 0; i < kPadSize; ++i) {
    opad[i] = ipad[i] ^ 0x5c;
    ipad[i] ^= 0x36;
  }
  reset();
}

void Hmac::reset() {
  sha.reset();
  sha.update(ipad, blockSize);
}

// After finish, sha holds the finished outer hash, not ipad, so a new message under the same key
// needs reset first.
void Hmac::finish(uint8_t* out, int bufSize) {
  PLAT_ASSERT(bufSize >= sha.digestLen());
  uint8_t inner[kMaxDigestLen];
  sha.finish(inner, sizeof(inner));
  sha.reset();
  sha.update(opad, blockSize);
  sha.update(inner, sha.digestLen());
  sha.finish(out, bufSize);
  plat::secureZero(inner, sizeof(inner));
}

void Hmac::serializeOut(rdr::OutStream& out) {
  sha.serializeOut(out);
  out.writeBytes(ipad, sizeof(ipad));
  out.writeBytes(opad, sizeof(opad));
}

void Hmac::serializeIn(rdr::InStream& in) {
  sha.serializeIn(in);
  in.readBytes(ipad, sizeof(ipad));
  in.readBytes(opad, sizeof(opad));
}

plat::MBuf<unsigned char> hkdf(int digestBits, int length, rdr::Span salt, rdr::Span ikm,
                               rdr::Span info) {
  plat::SecretBytes okm;
  uint8_t prk[kMaxDigestLen];
  int h;
  {
    Hmac extract(digestBits, salt);
    h = extract.digestLen();
    // At most 255 blocks, because the block counter is a single byte.
    PLAT_ASSERT(length >= 0 && length <= 255 * h);
    extract.update(ikm);
    extract.finish(prk, sizeof(prk));
  }
  if (length > 0) {
    // T(i) = HMAC(PRK, T(i-1) || info || i), T(0) empty.
    plat::SecretBytes work;
    // Layout of work: h bytes for T(i-1), then info, then the counter byte; std::max keeps a
    // negative info length from shrinking it.
    work.resize(h + std::max(info.length, 0) + 1);
    if (info.length > 0) memcpy(work.buf + h, info.data, info.length);
    uint8_t& counter = work.buf[work.size - 1];
    okm.resize(length);
    Hmac expand(digestBits, rdr::Span{h, prk});
    // For length 80 and h 32, i runs 0, 1, 2 and the last block copies only 16 bytes.
    for (int i = 0; i * h < length; ++i) {
      if (i > 0) expand.reset();
      counter = static_cast<uint8_t>(i + 1);
      // T(0) is empty, so the first input skips the h-byte slot and starts at info.
      if (i == 0)
        expand.update(work.buf + h, work.size - h);
      else
        expand.update(work.buf, work.size);
      // Writes T(i) into the first h bytes, where it becomes the prefix of the next block's input.
      expand.finish(work.buf, h);
      memcpy(okm.buf + i * h, work.buf, std::min(h, length - i * h));
    }
  }
  plat::secureZero(prk, sizeof(prk));
  return okm;
}

}  // namespace crypto
