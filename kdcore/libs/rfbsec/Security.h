// A negotiated security mechanism, and SCipher, the base of every server cipher of protocol
// version 5 and later: it embeds the cipher core (created as the server end), answers the
// core's callback with the connection's writer and accepts a peer's key refresh only at the
// current level. Runs on the thread of its connection's loop.

#pragma once

#include <rfbsec/CipherCore.h>
#include <rfbsec/cipherSuites.h>

#include <plat/String.h>
#include <rdr/Span.h>

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class SConnection;

class SecVerifierCallback {
 public:
  // The verifier has accepted the peer.
  virtual void verified() = 0;

 protected:
  ~SecVerifierCallback() = default;
};

// Checks a peer after the keys are proven; no cipher of this system installs one.
class SecVerifier {
 public:
  virtual ~SecVerifier() = default;
  virtual void start(SConnection* conn, SecVerifierCallback* callback) = 0;
};

class Security {
 public:
  virtual ~Security() = default;
  // The security type or cipher-suite number.
  virtual std::uint32_t number() const = 0;
  virtual bool isEncrypted() const = 0;
  virtual int keyBits() const = 0;
  virtual plat::String name() const = 0;
  virtual const char* description() const = 0;
  // Bytes identifying the peer; empty by default.
  virtual rdr::Span peerIdentity() const { return {}; }
};

class SCipher : public Security, public CipherCoreCallback {
 public:
  static constexpr int cookieLen = CipherCore::cookieLen;
  using Cookie = std::uint8_t[cookieLen];

  SCipher(std::uint32_t suite, SConnection* conn, SecVerifier* verifier = nullptr);
  ~SCipher() override;

  std::uint32_t number() const override { return core_.suite(); }
  bool isEncrypted() const override { return keyBits() != 0; }
  int keyBits() const override;
  plat::String name() const override;
  const char* description() const override;

  // Gives the core its cookies (own = the server's) and the transcript; the hints are for
  // subclasses.
  virtual void setCookies(const Cookie& client, const Cookie& server, const PskHints& hints,
                          rdr::Span transcript);
  // The core expects a digest: read it under the new incoming keys.
  virtual void switchIncomingKeys() {}
  // Message type 23 from the peer; true once the exchange is complete.
  virtual bool processSecExchange(rdr::InStream& is);
  virtual void authCompleted() {}
  virtual void stateIn(rdr::InStream& is);
  virtual void stateOut(rdr::OutStream& os) const;

  CipherCore& core() { return core_; }
  SecVerifier* verifier() const { return verifier_; }

  // CipherCoreCallback: "level not defined" for any level but the current one.
  void incomingLevelChanged(int level) override;
  MsgWriter& writer() override;

 protected:
  SConnection* conn_;
  rdr::InStream* in_;
  SecVerifier* verifier_;
  CipherCore core_;
};

}  // namespace rfb
