// SHA digests (SHA-1 for legacy protocols only, SHA-224/256/384/512), computed by mbed TLS.

#pragma once

#include <plat/MBuf.h>
#include <rdr/Serializable.h>
#include <rdr/Span.h>

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class Sha : public rdr::Serializable {
 public:
  // digestBits: 160 (only with allowSha1ForLegacyCode), 224, 256, 384 or 512; anything else is
  // a fatal assertion.
  explicit Sha(int digestBits, bool allowSha1ForLegacyCode = false);
  ~Sha() override;
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;

  int digestBits() const { return digestBits_; }
  int digestLen() const { return digestBits_ / 8; }

  // Starts a new digest of the same size, discarding what was fed.
  void reset();
  void update(const void* data, int len);
  void update(rdr::Span bytes) { update(bytes.data, bytes.length); }
  // Writes digestLen() bytes; a smaller bufSize is a fatal assertion. Call reset before feeding
  // the next message.
  void finish(uint8_t* out, int bufSize);
  void finish(plat::MBuf<unsigned char>& out);

  // The running state, byte for byte as the library keeps it; read back only by processes of
  // the same build. serializeIn refuses the state of another digest size.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 private:
  union Context;
  void readState(rdr::InStream& in, Context& c);

  int digestBits_;
  Context* context_;
};

// The digest of everything the stream yields without waiting, up to its end.
void shaOfStream(plat::MBuf<unsigned char>& out, int digestBits, rdr::InStream& in,
                 bool allowSha1ForLegacyCode = false);

}  // namespace crypto
