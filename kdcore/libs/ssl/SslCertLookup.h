// Sources of trusted certificates, asked for the issuer of a certificate by the exact bytes of
// the issuer's name: a fixed set (the cloud configuration's trust anchors) or the system store
// behind a cache.

#pragma once

#include <ssl/SslCertificate.h>

#include <plat/time.h>

#include <map>
#include <memory>
#include <vector>

namespace ssl {

class SslCertLookup {
 public:
  // The trusted certificate whose subject is exactly these Name bytes; empty when none.
  virtual CertPtr lookup(rdr::Span name) = 0;
  virtual ~SslCertLookup() = default;
};

// Name bytes ordered byte-wise, the shorter first on a common prefix.
struct NameLess {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return a < b;
  }
};

class SslCertLookupCustom : public SslCertLookup {
 public:
  // Replaces a certificate with the same subject name.
  void add(const CertPtr& certificate);
  CertPtr lookup(rdr::Span name) override;

 private:
  std::map<std::vector<uint8_t>, CertPtr, NameLess> certs;
};

// Remembers every answer of the inner lookup, misses too, for 15 minutes.
class SslCertLookupCache : public SslCertLookup {
 public:
  static constexpr int64_t kLifetime = 15 * plat::kTicksPerMinute;

  explicit SslCertLookupCache(std::unique_ptr<SslCertLookup> inner) : inner(std::move(inner)) {}
  CertPtr lookup(rdr::Span name) override;

 private:
  std::unique_ptr<SslCertLookup> inner;
  int64_t expiry = 0;  // monotonic ticks
  std::map<std::vector<uint8_t>, CertPtr, NameLess> cache;
};

// The system's trusted roots behind the cache; logs "Using system cert store".
std::unique_ptr<SslCertLookup> makeSystemCertLookup();

}  // namespace ssl
