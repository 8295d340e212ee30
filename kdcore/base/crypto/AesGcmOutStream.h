// Records sealed with AES-GCM: the additional data are the 2 length bytes, the tag is 16 bytes,
// and the 12-byte nonce counts up by one per record (96-bit little-endian).

#pragma once

#include <crypto/Gcm.h>
#include <crypto/TaggedOutStream.h>

namespace crypto {

class AesGcmOutStream : public TaggedOutStream {
 public:
  explicit AesGcmOutStream(rdr::OutStream* out, int maxPlain = 0);
  ~AesGcmOutStream() override;

  // Between records only (flush first): a 16- or 32-byte key and the nonce of the next record.
  void setKey(rdr::Span key, const uint8_t* nonce);

  // The base's state, the nonce, then the GCM context.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 protected:
  bool sealRecord(uint8_t* rec) override;

 private:
  uint8_t nonce[Gcm::kNonceLen] = {};
  Gcm gcm;
};

}  // namespace crypto
