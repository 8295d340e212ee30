#include <ssl/mbedtls/MbedTlsTrustManager.h>

#include <ssl/mbedtls/MbedTlsCertificate.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <mbedtls/error.h>

#include <cstring>
#include <string>
#include <vector>

namespace ssl {

namespace {

plat::LogSrc vlog("MbedTlsTrustManager");

// SHA-256 digests of SubjectPublicKeyInfo encodings that no certificate may carry: keys whose
// private halves are published (in this program's own test data, tests/data/published-keys.pem),
// so anyone can sign with them.
constexpr uint8_t kDistrustedKeys[8][32] = {
    {0xa9, 0x7d, 0xde, 0x4a, 0x5d, 0x84, 0x04, 0x64, 0x6c, 0x97, 0x38,
     0x2d, 0x6c, 0x7f, 0xa5, 0xc1, 0x15, 0xea, 0x6a, 0x36, 0x78, 0x5e,
     0x97, 0x4a, 0x26, 0x3e, 0x53, 0x1b, 0x52, 0x32, 0x31, 0x2f},
    {0xc0, 0xca, 0x4c, 0x23, 0xa9, 0x1b, 0x50, 0xe2, 0x19, 0x29, 0x4b,
     0x8c, 0x6d, 0x11, 0xb5, 0x1e, 0x86, 0x17, 0x51, 0xa1, 0x0f, 0x24,
     0x75, 0x93, 0xa6, 0xc8, 0x52, 0x7d, 0x7a, 0xc2, 0x70, 0xe8},
    {0xdc, 0xd2, 0xc4, 0xcc, 0xbd, 0xf9, 0x15, 0x63, 0x91, 0xe4, 0x39,
     0x77, 0xdc, 0x27, 0x24, 0x6d, 0xcf, 0x63, 0xa5, 0x47, 0xf1, 0x06,
     0x46, 0x4d, 0x4d, 0xcf, 0x19, 0x9f, 0xd5, 0x17, 0xcf, 0xbb},
    {0xe6, 0xbf, 0xc6, 0x9e, 0x94, 0xc7, 0xb1, 0xa8, 0xec, 0x3e, 0xbf,
     0x99, 0x9a, 0xbe, 0x67, 0x9c, 0xe4, 0x40, 0x86, 0x5b, 0x9c, 0xcb,
     0xc1, 0x87, 0xd8, 0xb4, 0xf9, 0xb6, 0x9a, 0x31, 0x7e, 0x12},
    {0x73, 0x41, 0x65, 0x67, 0x21, 0x20, 0x7b, 0xf9, 0xdf, 0x53, 0x1e,
     0xd7, 0x23, 0xb6, 0x26, 0x4f, 0x51, 0x71, 0xb8, 0x5f, 0xb4, 0x49,
     0xd9, 0xa4, 0x15, 0xd4, 0x66, 0xb0, 0xcb, 0x6d, 0x90, 0x86},
    {0xb3, 0x2f, 0x9e, 0x11, 0x6e, 0xba, 0x9f, 0x76, 0x68, 0x1a, 0xfb,
     0x5d, 0xf1, 0xb9, 0x14, 0xa5, 0x1e, 0xea, 0xbe, 0xfb, 0x33, 0xf5,
     0x31, 0x49, 0xb9, 0x05, 0x8f, 0xf2, 0x0f, 0xa6, 0xee, 0x45},
    {0xb1, 0x8c, 0x2e, 0x0b, 0xce, 0xf6, 0x1e, 0xf5, 0xfe, 0x56, 0x25,
     0x36, 0xa4, 0x4b, 0xbb, 0xc2, 0x7c, 0x2d, 0xb8, 0xa6, 0xb6, 0x75,
     0xf6, 0xbe, 0x57, 0x66, 0x08, 0xc2, 0x96, 0xd1, 0xb8, 0xfe},
    {0x65, 0x83, 0xe3, 0xfc, 0x5b, 0xb8, 0x07, 0xcb, 0x1a, 0x3d, 0xce,
     0x8d, 0x15, 0x6c, 0xff, 0xfc, 0xc2, 0x44, 0x02, 0xe4, 0xc6, 0x91,
     0x78, 0x5f, 0x6e, 0x5b, 0x6e, 0x99, 0x0e, 0xac, 0x79, 0xe9},
};

const mbedtls_x509_crt_profile kProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512),
    0x0FFFFFFF,  // any public-key type
    MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP256R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP384R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP521R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP256R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP384R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_BP512R1) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_ECP_DP_SECP256K1),
    2048,
};

rdr::Span span(const mbedtls_x509_buf& buf) {
  return {static_cast<int>(buf.len), buf.p};
}

bool sameBytes(const mbedtls_x509_buf& a, const mbedtls_x509_buf& b) {
  return a.len == b.len && std::memcmp(a.p, b.p, a.len) == 0;
}

bool isDistrusted(const mbedtls_x509_crt& crt) {
  uint8_t digest[32];
  spkiDigest(span(crt.pk_raw), digest);
  for (const auto& key : kDistrustedKeys)
    if (std::memcmp(key, digest, sizeof(digest)) == 0) return true;
  return false;
}

// The subject's text for log lines, which must not throw back into the library.
std::string subjectText(const mbedtls_x509_name* name) {
  try {
    return formatDn(name).c_str();
  } catch (const plat::Exception& e) {
    return std::string("<") + e.str() + ">";
  }
}

// Undoes the temporary links of a chain handed to the library.
class ChainLinks {
 public:
  explicit ChainLinks(const std::vector<MbedTlsCertificate*>& certs) : certs(certs) {
    for (size_t i = 0; i + 1 < certs.size(); ++i)
      certs[i]->context().next = &certs[i + 1]->context();
  }
  ~ChainLinks() {
    for (MbedTlsCertificate* cert : certs)
      cert->context().next = nullptr;
  }

 private:
  const std::vector<MbedTlsCertificate*>& certs;
};

MbedTlsCertificate* asMbedTls(const SslCertificate* cert) {
  auto* t = dynamic_cast<MbedTlsCertificate*>(const_cast<SslCertificate*>(cert));
  PLAT_ASSERT_MSG(t, "%s is null", "MbedTlsCertificate");
  return t;
}

}  // namespace

MbedTlsTrustManager::MbedTlsTrustManager(std::unique_ptr<SslCertLookup> lookup)
    : SslTrustManager(std::move(lookup)) {}

std::unique_ptr<SslTrustManager> makeTrustManager(std::unique_ptr<SslCertLookup> lookup) {
  return std::make_unique<MbedTlsTrustManager>(std::move(lookup));
}

const mbedtls_x509_crt_profile& MbedTlsTrustManager::getProfile() {
  return kProfile;
}

void raiseVerifyError(uint32_t flags, const CertChain& chain) {
  if (flags & MBEDTLS_X509_BADCERT_REVOKED) throw SslException(SslException::kRevoked);
  if (flags & MBEDTLS_X509_BADCERT_FUTURE) throw SslException(SslException::kNotYetValid);
  if (flags & MBEDTLS_X509_BADCERT_EXPIRED) throw SslException(SslException::kExpired);
  if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) {
    const bool selfIssued = !chain.empty() && chain.back()->isSelfIssued();
    throw SslException(selfIssued ? SslException::kSelfSignedNotTrusted
                                  : SslException::kUnknownIssuer);
  }
  if (flags & (MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE |
               MBEDTLS_X509_BADCERT_NS_CERT_TYPE))
    throw SslException(SslException::kBadUsage);
  if (flags &
      (MBEDTLS_X509_BADCERT_BAD_MD | MBEDTLS_X509_BADCERT_BAD_PK | MBEDTLS_X509_BADCERT_BAD_KEY))
    throw SslException(SslException::kWeakSignature);
  throw SslException(SslException::kInvalidCertificate);
}

CertPtr MbedTlsTrustManager::findIssuer(rdr::Span issuerName) {
  try {
    return lookup->lookup(issuerName);
  } catch (const plat::Exception& e) {
    vlog.info("ssl error: %s", plat::ExceptionText(e).c_str());
    throw libraryError(SslException::kInvalidCertificate, MBEDTLS_ERR_X509_FATAL_ERROR);
  }
}

void MbedTlsTrustManager::run(mbedtls_x509_crt* head, const char* hostName, int64_t time) {
  // Every certificate's issuer, and theirs in turn, becomes a trusted candidate: the library then
  // stops at the first certificate whose issuer the lookup knows, as with an issuer callback.
  mbedtls_x509_crt trusted;
  mbedtls_x509_crt_init(&trusted);
  struct Free {
    mbedtls_x509_crt* crt;
    ~Free() { mbedtls_x509_crt_free(crt); }
  } freeTrusted{&trusted};
  std::vector<std::vector<uint8_t>> added;
  int count = 0;
  for (const mbedtls_x509_crt* c = head; c && count < kMaxChain; c = c->next, ++count) {
    rdr::Span name = span(c->issuer_raw);
    for (int step = 0; step < kMaxChain; ++step) {
      CertPtr issuer = findIssuer(name);
      if (!issuer) break;
      std::vector<uint8_t> der(issuer->der.data, issuer->der.data + issuer->der.length);
      bool known = false;
      for (const auto& d : added)
        known = known || d == der;
      if (known) break;
      const int rc = mbedtls_x509_crt_parse_der(&trusted, der.data(), der.size());
      if (rc) {
        vlog.info("ssl error: %s", libraryError(SslException::kInvalidCertificate, rc).str());
        throw libraryError(SslException::kInvalidCertificate, MBEDTLS_ERR_X509_FATAL_ERROR);
      }
      added.push_back(std::move(der));
      if (issuer->isSelfIssued()) break;
      name = issuer->issuerName;
    }
  }

  collected.clear();
  depthTracker = -1;
  verifyTime = time;
  uint32_t flags = 0;
  const int rc = mbedtls_x509_crt_verify_with_profile(head, added.empty() ? nullptr : &trusted,
                                                      nullptr, &kProfile, hostName, &flags,
                                                      &MbedTlsTrustManager::onVerify, this);
  if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) raiseVerifyError(flags, collected);
  if (rc) throw libraryError(SslException::kInvalidCertificate, rc);
}

CertChain MbedTlsTrustManager::verify(const SslCertificate& leaf, const CertChain& presented,
                                      int64_t time) {
  std::vector<MbedTlsCertificate*> linked{asMbedTls(&leaf)};
  while (linked.size() < kMaxChain && !linked.back()->isSelfIssued()) {
    const rdr::Span want = linked.back()->issuerName;
    MbedTlsCertificate* next = nullptr;
    for (const CertPtr& cert : presented) {
      const rdr::Span name = cert->subjectName;
      if (name.length != want.length || std::memcmp(name.data, want.data, want.length) != 0)
        continue;
      MbedTlsCertificate* candidate = asMbedTls(cert.get());
      // A certificate is linked once: a loop of issuers would make the list circular.
      bool seen = false;
      for (MbedTlsCertificate* l : linked)
        seen = seen || l == candidate;
      if (!seen) {
        next = candidate;
        break;
      }
    }
    if (!next) break;
    linked.push_back(next);
  }
  ChainLinks links(linked);
  try {
    run(&linked.front()->context(), nullptr, time);
  } catch (...) {
    takeChain();
    throw;
  }
  return takeChain();
}

void MbedTlsTrustManager::verifyPeer(mbedtls_x509_crt* peer, const char* hostName,
                                     CertChain& chain) {
  try {
    run(peer, hostName, plat::getSystemTime());
  } catch (...) {
    chain = takeChain();
    throw;
  }
  chain = takeChain();
}

int MbedTlsTrustManager::onVerify(void* ctx, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  auto* self = static_cast<MbedTlsTrustManager*>(ctx);
  try {
    if (isDistrusted(*crt)) {
      vlog.error("Distrusted key in certificate chain: %s", subjectText(&crt->subject).c_str());
      *flags |= MBEDTLS_X509_BADCERT_REVOKED;
    }
    // The library judged the times by its own clock; they count at the verification time.
    *flags &= ~(MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
    int64_t notBefore = 0, notAfter = 0;
    if (!x509TimeToTicks(crt->valid_from, &notBefore) ||
        !x509TimeToTicks(crt->valid_to, &notAfter)) {
      *flags |= MBEDTLS_X509_BADCERT_OTHER;
    } else {
      const int64_t seconds = self->verifyTime / plat::kTicksPerSecond * plat::kTicksPerSecond;
      if (seconds > notAfter) *flags |= MBEDTLS_X509_BADCERT_EXPIRED;
      if (seconds < notBefore) *flags |= MBEDTLS_X509_BADCERT_FUTURE;
    }

    if (!self->collected.empty() &&
        sameBytes(crt->raw, asMbedTls(self->collected.back().get())->context().raw))
      return 0;
    if (self->depthTracker == -1 || self->depthTracker == depth + 1)
      self->collected.insert(self->collected.begin(),
                             CertPtr(new MbedTlsCertificate(span(crt->raw))));
    self->depthTracker = depth;

    if (*flags && vlog.admits(plat::LogSrc::kDebug)) {
      vlog.debug("Certificate validation failed for certificate:");
      vlog.debug("   Subject = %s", subjectText(&crt->subject).c_str());
      vlog.debug("   Issuer  = %s", subjectText(&crt->issuer).c_str());
      char info[256];
      if (mbedtls_x509_crt_verify_info(info, sizeof(info), "", *flags) >= 0) {
        for (char* line = info; *line;) {
          char* end = std::strchr(line, '\n');
          if (end) *end = '\0';
          if (*line) vlog.debug("   %s", line);
          if (!end) break;
          line = end + 1;
        }
      }
    }
  } catch (const plat::Exception& e) {
    vlog.info("ssl error: %s", plat::ExceptionText(e).c_str());
    *flags |= MBEDTLS_X509_BADCERT_OTHER;
  }
  return 0;
}

CertChain MbedTlsTrustManager::takeChain() {
  CertChain chain = std::move(collected);
  collected.clear();
  depthTracker = -1;
  while (!chain.empty() && chain.size() < kMaxChain && !chain.back()->isSelfIssued()) {
    CertPtr issuer;
    try {
      issuer = lookup->lookup(chain.back()->issuerName);
    } catch (const plat::Exception& e) {
      vlog.info("ssl error: %s", plat::ExceptionText(e).c_str());
    }
    if (!issuer) break;
    chain.push_back(issuer);
  }
  return chain;
}

}  // namespace ssl
