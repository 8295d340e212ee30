// The reading side of AesGcmOutStream's records. Body bytes are decrypted block by block as
// they arrive and become readable once the record's tag has been checked.

#pragma once

#include <crypto/Gcm.h>
#include <crypto/TaggedInStream.h>

namespace crypto {

class AesGcmInStream : public TaggedInStream {
 public:
  explicit AesGcmInStream(rdr::InStream* in, int bufSize = 0, Callback* callback = nullptr);
  ~AesGcmInStream() override;

  // Between records only: a 16- or 32-byte key and the nonce of the next record.
  void setKey(rdr::Span key, const uint8_t* nonce);

  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 protected:
  void startRecord(const uint8_t* header, int len) override;
  void processData(const uint8_t* p, int n) override;
  // Throws "AES authentication failure" rather than answering false.
  bool checkTag(const uint8_t* tag) override;
  bool consistentProgress(int remainingBody, int processed, int pending) const override;

 private:
  uint8_t nonce[Gcm::kNonceLen] = {};
  Gcm gcm;
};

}  // namespace crypto
