// AES-GCM on an RFB connection once a suite with an AES-GCM record cipher is established:
// replaces the connection's streams by record streams, rekeys each direction when the cipher
// core switches it, and wraps the connection's datagram channel once both of its directions
// have keys. Runs on the thread of its connection's loop.

#pragma once

#include <crypto/AesGcmDgram.h>
#include <crypto/AesGcmInStream.h>
#include <crypto/AesGcmOutStream.h>
#include <io/Dgram.h>
#include <plat/SharedPtr.h>
#include <rfbsec/CipherCore.h>

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class Connection;
}

namespace rfbsec {

class CipherAesGcmBase : public crypto::TaggedInStream::Callback {
 public:
  static constexpr int inBufSize = 0x4800;
  static constexpr int outBufSize = 8192;
  static constexpr int nonceLen = 12;

  // Takes the connection's current streams and datagram channel; creates nothing yet.
  CipherAesGcmBase(rfb::Connection* conn, bool isServer);
  ~CipherAesGcmBase() override;
  CipherAesGcmBase(const CipherAesGcmBase&) = delete;
  CipherAesGcmBase& operator=(const CipherAesGcmBase&) = delete;

  // Verified plaintext became available after a pause: let the connection process it.
  void streamResumed(crypto::TaggedInStream* stream) override;

 protected:
  rfb::Connection* conn_;
  const bool isServer_;
  rdr::InStream* transportIn_;
  rdr::OutStream* transportOut_;
  plat::SharedPtr<io::Dgram> plainDgram_;
  std::unique_ptr<crypto::AesGcmInStream> ais_;
  std::unique_ptr<crypto::AesGcmOutStream> aos_;
  plat::SharedPtr<crypto::AesGcmDgram> dgram_;
};

class CipherAesGcm : public CipherAesGcmBase {
 public:
  CipherAesGcm(std::uint32_t suite, rfb::Connection* conn, bool isServer);

  void switchIncomingKeys(const rfb::CipherCore& core);
  void switchOutgoingKeys(const rfb::CipherCore& core);
  // Both streams' states, incoming first.
  void stateOut(rdr::OutStream& os) const;
  void stateIn(rdr::InStream& is, const rfb::CipherCore& core);

 private:
  void attachInStream();
  void attachOutStream();
  void setDgramKeys(const rfb::CipherCore& core, rfb::CipherCore::Direction direction);
  void dgramStep(const rfb::CipherCore& core, rfb::CipherCore::Direction direction);

  const int keyLen_;
};

}  // namespace rfbsec
