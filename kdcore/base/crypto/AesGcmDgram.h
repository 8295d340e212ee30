// Datagrams sealed with AES-GCM, each direction keyed on its own. The datagram with sequence
// number s uses the direction's base nonce + s (96-bit little-endian); the additional data are
// the 4 sequence bytes and the tag is 16 bytes.

#pragma once

#include <crypto/Gcm.h>
#include <crypto/TaggedDgram.h>

#include <memory>

namespace crypto {

class AesGcmDgram : public TaggedDgram {
 public:
  enum Direction { DIR_OUT = 0, DIR_IN = 1 };

  explicit AesGcmDgram(plat::SharedPtr<io::Dgram> inner);
  ~AesGcmDgram() override;

  // A 16- or 32-byte key and the 12-byte base nonce of one direction. A new outgoing key starts
  // at the current sequence number.
  void setKey(rdr::Span key, const uint8_t* nonce, int direction);
  bool hasKey(int direction) const { return keySet[direction]; }

 protected:
  void seal(const io::PacketBufs& bufs, rdr::Span header, uint8_t* out, uint8_t* tag) override;
  bool open(rdr::Span body, rdr::Span header, uint8_t* out, rdr::Span tag, uint64_t seq) override;

 private:
  struct Contexts;

  uint8_t nonce[2][Gcm::kNonceLen] = {};
  bool keySet[2] = {false, false};
  std::unique_ptr<Contexts> contexts;
};

}  // namespace crypto
