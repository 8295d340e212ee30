// A bootstrap configuration: where the bootstrap servers and the first discovery service are,
// how long a configuration may be kept, and named parameters (service addresses and the like).
// Decoded from BED; a signed one must chain to the vendor's trust anchors, be meant for the
// server it was fetched from, and carry a valid RSA-PSS signature over the exact encoded bytes
// that the configuration is then decoded from.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>

#include <cstdint>
#include <map>
#include <vector>

namespace ssl {
class SslTrustManager;
}

namespace hosted {

class BootstrapConfig {
 public:
  static constexpr const char* kSignedAlgorithm = "kiv/rsapss-sha256";

  // Decodes and checks; every failure is a HostedException with stage "Bootstrap". A signed
  // configuration needs a trust manager and the URL it was fetched from.
  BootstrapConfig(const plat::MBuf<unsigned char>& encoded, ssl::SslTrustManager* trustManager,
                  const char* url, bool requireSignature);
  BootstrapConfig(const BootstrapConfig&) = default;
  BootstrapConfig& operator=(const BootstrapConfig&) = default;

  // validFrom is reached, allowing an hour of clock skew.
  bool isValidNow() const;
  // The value of a parameter, or null.
  const char* parameter(const char* name) const;

  int configCount() const { return configCount_; }
  const std::vector<plat::String>& bootstrapUris() const { return bootstrapUris_; }
  const std::vector<plat::String>& initialDiscoveryUris() const { return initialDiscoveryUris_; }
  int64_t validFrom() const { return validFrom_; }
  int64_t maxAge() const { return maxAge_; }
  // How long a copy received at now may be kept: now plus maxAge, held to the int64 range (a
  // configuration may give any age).
  int64_t keptUntil(int64_t now) const;
  int maxBackoffSecs() const { return maxBackoffSecs_; }
  const std::map<plat::String, plat::String>& parameters() const { return parameters_; }
  bool isSigned() const { return isSigned_; }

 private:
  void decode(const plat::MBuf<unsigned char>& encoded, ssl::SslTrustManager* trustManager,
              const char* url, bool requireSignature);

  int32_t configCount_ = 0;
  std::vector<plat::String> bootstrapUris_;
  std::vector<plat::String> initialDiscoveryUris_;
  int64_t validFrom_ = 0;
  int64_t maxAge_ = 0;
  int32_t maxBackoffSecs_ = 300;
  std::map<plat::String, plat::String> parameters_;
  bool isSigned_ = false;
};

// Checks a bootstrap or discovery URI: it parses, has no query or fragment, uses "https" (or
// "http" where allowed) and names a valid endpoint. Throws plat::Exception.
void checkBootstrapUri(const char* uri, bool allowHttp);

}  // namespace hosted
