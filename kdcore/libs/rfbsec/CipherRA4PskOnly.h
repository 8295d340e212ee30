// The cipher of the viewer connections: an ephemeral X25519 (X448 for 0x0C03) exchange mixed
// with a pre-shared key from each end, the cipher core's key schedule and AES-GCM records. The
// keys are the connection's pre-shared keys (io::Io::psk), which the cloud connection's offer
// set.

#pragma once

#include <rfbsec/CipherAesGcm.h>
#include <rfbsec/SecFactoryMgr.h>

#include <crypto/EcKey.h>
#include <crypto/PskParams.h>
#include <plat/MBuf.h>
#include <rfbsec/Security.h>

#include <cstdint>
#include <memory>

namespace rfbsec {

struct PskPair {
  plat::SecretBytes client;
  plat::SecretBytes server;
};

// The PSK check for a suite and the client's hints: the pair from the connection's keys,
// or "PSK not available for connection" / "Client hinted at wrong PSK".
PskPair checkPsk(std::uint32_t suite, const rfb::PskHints& hints, const crypto::PskParams* psk);

class SCipherRA4PskOnly : public rfb::SCipher {
 public:
  static constexpr int msgTypeSecExchange = 23;
  static constexpr int minPskLen = 16;

  SCipherRA4PskOnly(std::uint32_t suite, rfb::SConnection* conn);
  ~SCipherRA4PskOnly() override;

  // Sends the server's public value, then checks and keeps the PSKs.
  void setCookies(const Cookie& client, const Cookie& server, const rfb::PskHints& hints,
                  rdr::Span transcript) override;
  bool processSecExchange(rdr::InStream& is) override;
  void switchIncomingKeys() override { aes_.switchIncomingKeys(core_); }
  void outgoingKeysChanged() override { aes_.switchOutgoingKeys(core_); }
  void stateIn(rdr::InStream& is) override;
  void stateOut(rdr::OutStream& os) const override;

 private:
  bool done_ = false;
  crypto::EcKey key_;
  PskPair psk_;
  CipherAesGcm aes_;
};

class SCipherRA4PskOnlyFactory : public SCipherFactory {
 public:
  static constexpr std::uint32_t suite128 = 0x0402;
  static constexpr std::uint32_t suite256 = 0x0403;
  static constexpr std::uint32_t suite448 = 0x0C03;

  explicit SCipherRA4PskOnlyFactory(SCipherFactoryMgr* mgr);

  std::unique_ptr<rfb::SCipher> create(std::uint32_t suite, rfb::SConnection* conn) override;
  bool isUsable(std::uint32_t suite, const rfb::PskHints& hints, rfb::SConnection* conn) override;
};

}  // namespace rfbsec
