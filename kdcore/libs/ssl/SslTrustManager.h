// Decides which certificate chains are trusted. It holds no list of roots: the issuer of each
// certificate is asked of a certificate lookup by name, so trust comes from a fixed set or from
// the system store. The verified chain runs leaf first up to a root found through the lookup.

#pragma once

#include <ssl/SslCertLookup.h>

#include <cstdint>
#include <memory>

namespace ssl {

class SslTrustManager {
 public:
  explicit SslTrustManager(std::unique_ptr<SslCertLookup> lookup) : lookup(std::move(lookup)) {}
  virtual ~SslTrustManager() = default;
  SslTrustManager(const SslTrustManager&) = delete;
  SslTrustManager& operator=(const SslTrustManager&) = delete;

  // Verifies leaf with the presented certificates (in any order) at time (ticks since 1601,
  // UTC); throws SslException by the failure's code.
  virtual CertChain verify(const SslCertificate& leaf, const CertChain& presented,
                           int64_t time) = 0;

  SslCertLookup& getLookup() { return *lookup; }

 protected:
  std::unique_ptr<SslCertLookup> lookup;
};

std::unique_ptr<SslTrustManager> makeTrustManager(std::unique_ptr<SslCertLookup> lookup);

// Throws the SslException for the library's verification flags: revoked (also distrusted keys)
// 5, not yet valid 1, expired 2, not trusted 4 when the chain ends in a self-issued certificate
// else 3, usage 6, below the profile 7, anything else (a wrong name too) 0.
[[noreturn]] void raiseVerifyError(uint32_t flags, const CertChain& chain);

}  // namespace ssl
