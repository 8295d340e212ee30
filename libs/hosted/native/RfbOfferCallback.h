// The RFB server's offer callback: every cloud connection gets a fresh 16-byte pre-shared key,
// sent to the peer in the offer's application data (with the hash of the server's RSA public
// key when a key source is set), and the answered connection gets the property "requiresPsk"
// and both keys (and the peer's RSA hash) as its pre-shared keys, which the RFB PSK-only cipher
// suites read.
// Main thread only.

#pragma once

#include <hosted/native/HostedOfferCallback.h>

#include <crypto/RsaKey.h>

#include <plat/MBuf.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <vector>

namespace hosted {

class RfbOfferCallback : public HostedOfferCallback,
                         private crypto::RsaPublicKeyReady,
                         private plat::Timer::Callback {
 public:
  static constexpr int kPskSize = 16;
  static constexpr int kRsaHashSize = 32;

  // Provides the server's RSA public key, perhaps after generating it.
  class KeySource {
   public:
    virtual ~KeySource() = default;
    // Calls ready->publicKeyReady once the key is there, from the loop.
    virtual void requestPublicKey(crypto::RsaPublicKeyReady* ready, int flags) = 0;
    // No call reaches ready afterwards.
    virtual void cancelPublicKey(crypto::RsaPublicKeyReady* ready) = 0;
  };

  // keySource may be null (then no RSA hash is exchanged); the texts may be null.
  explicit RfbOfferCallback(KeySource* keySource = nullptr, const char* authParam = nullptr,
                            const char* authSysName = nullptr);
  // Tells every offer still known that the callback is gone.
  ~RfbOfferCallback() override;
  RfbOfferCallback(const RfbOfferCallback&) = delete;
  RfbOfferCallback& operator=(const RfbOfferCallback&) = delete;

  void offerCreated(HostedAppDataCallback* offer) override;
  // Throws "No RFB encryption key provided" unless the peer sent a 16-byte "any/rfb-psk", and,
  // with a key source, "No RFB RSA key provided" unless it sent a 32-byte "any/rfb-rsa-sha256";
  // invalid BED throws the BED error. The connection then has "requiresPsk" but no keys.
  void offerAnswered(HostedAppDataCallback* offer, io::Io* connection, rdr::Span peerData) override;
  void offerRemoved(HostedAppDataCallback* offer) override;

 private:
  struct Entry {
    HostedAppDataCallback* offer;
    plat::SecretBytes psk;
    bool sent = false;
    io::Io* io = nullptr;
  };
  using EntryPtr = plat::SharedPtr<Entry>;

  void publicKeyReady(crypto::RsaPrivateKey* key) override;
  bool timerFired(plat::Timer* timer) override;

  // The encoded application data of entry, in a wiping buffer.
  plat::MBuf<unsigned char> applicationData(const Entry& entry) const;

  plat::OwnerThread owner_;
  std::vector<EntryPtr> conns_;
  std::vector<EntryPtr> pending_;
  KeySource* keySource_;
  plat::Timer keyTimer_{this};
  plat::String authParam_;
  plat::String authSysName_;
  plat::MBuf<unsigned char> rsaHash_;  // empty until the key is ready
};

}  // namespace hosted
