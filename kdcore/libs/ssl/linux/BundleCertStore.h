// The system's trusted roots: the CA bundle file ("/etc/ssl/certs/ca-certificates.crt", or the
// file that SSL_CERT_FILE names), read on every look-up. Sits behind SslCertLookupCache.

#pragma once

#include <ssl/SslCertLookup.h>

namespace ssl {

class BundleCertStore : public SslCertLookup {
 public:
  static constexpr const char* kDefaultBundle = "/etc/ssl/certs/ca-certificates.crt";

  // A null path takes SSL_CERT_FILE, else the default bundle, at each look-up.
  explicit BundleCertStore(const char* path = nullptr);

  // The first certificate of the bundle with exactly that subject; a bundle that cannot be read
  // is logged ("Certificate lookup failed: %s") and counts as finding nothing.
  CertPtr lookup(rdr::Span name) override;

 private:
  plat::String path;
};

}  // namespace ssl
