// HMAC (RFC 2104) and HKDF (RFC 5869) over the SHA digests. Built here rather than taken from
// mbed TLS so that the pads are kept precomputed and the state can be transferred.

#pragma once

#include <crypto/Sha.h>

namespace crypto {

class Hmac : public rdr::Serializable {
 public:
  // digestBits as for Sha, SHA-1 allowed. Keys longer than the block are hashed first.
  Hmac(int digestBits, rdr::Span key);
  Hmac(int digestBits, const void* key, int keyLen)
      : Hmac(digestBits, rdr::Span{keyLen, static_cast<const uint8_t*>(key)}) {}
  ~Hmac() override;
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  int digestLen() const { return sha.digestLen(); }

  void update(const void* data, int len) { sha.update(data, len); }
  void update(rdr::Span bytes) { sha.update(bytes); }
  // Writes digestLen() bytes (bufSize must be at least that). Call reset before the next
  // message under the same key.
  void finish(uint8_t* out, int bufSize);
  void reset();

  // The digest state, then both pads.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 private:
  static constexpr int kPadSize = 128;

  void setKey(rdr::Span key);

  Sha sha;
  int blockSize;
  uint8_t ipad[kPadSize];
  uint8_t opad[kPadSize];
};

// HKDF-Extract with the salt, then HKDF-Expand with the info to exactly length bytes (at most
// 255 digests). The result is a secure buffer.
plat::MBuf<unsigned char> hkdf(int digestBits, int length, rdr::Span salt, rdr::Span ikm,
                               rdr::Span info);

}  // namespace crypto
