/*
 * Implements trusted-certificate lookups keyed by the raw bytes of a subject name. The custom
 * lookup is a plain map that add() fills. The cache forwards misses to an inner lookup and stores
 * every answer, empty ones too, dropping the whole map once its lifetime has passed. The system
 * lookup puts the bundle store behind that cache.
 */
#include <ssl/SslCertLookup.h>

#include <ssl/linux/BundleCertStore.h>

#include <plat/LogSrc.h>
#include <plat/time.h>

namespace ssl {

namespace {

plat::LogSrc vlog("MbedTlsTrustManager");

// The span's bytes are copied so they can serve as a map key that outlives the span.
std::vector<uint8_t> key(rdr::Span name) {
  return std::vector<uint8_t>(name.data, name.data + name.length);
}

}  // namespace

void SslCertLookupCustom::add(const CertPtr& certificate) {
  certs[key(certificate->subjectName)] = certificate;
}

CertPtr SslCertLookupCustom::lookup(rdr::Span name) {
  auto it = certs.find(key(name));
  return it == certs.end() ? CertPtr() : it->second;
}

CertPtr SslCertLookupCache::lookup(rdr::Span name) {
  const int64_t now = plat::monotonicNow();
  // expiry starts at 0, so the first lookup opens the first window. Clearing everything at once
  // means an entry lives between 0 and 15 minutes.
  if (now >= expiry) {
    cache.clear();
    expiry = now + kLifetime;
  }
  std::vector<uint8_t> k = key(name);
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  CertPtr found = inner->lookup(name);
  // Misses are stored as an empty CertPtr, so the inner store is not asked again until the cache
  // clears.
  cache.emplace(std::move(k), found);
  return found;
}

std::unique_ptr<SslCertLookup> makeSystemCertLookup() {
  vlog.debug("Using system cert store");
  return std::make_unique<SslCertLookupCache>(std::make_unique<BundleCertStore>());
}

}  // namespace ssl
