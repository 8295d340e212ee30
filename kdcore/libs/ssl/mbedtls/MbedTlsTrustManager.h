// The trust manager over mbed TLS's chain verification. This mbed TLS has no trusted-issuer
// callback and a fixed clock, so the issuers are looked up ahead of the call (from every linked
// certificate towards a root) and handed over as the trusted candidates, and the validity
// times are judged here against the verification time.

#pragma once

#include <ssl/SslTrustManager.h>

#include <mbedtls/x509_crt.h>

namespace ssl {

class MbedTlsTrustManager : public SslTrustManager {
 public:
  static constexpr int kMaxChain = 8;

  explicit MbedTlsTrustManager(std::unique_ptr<SslCertLookup> lookup);

  CertChain verify(const SslCertificate& leaf, const CertChain& presented, int64_t time) override;

  // Verifies a chain as the library parsed it from the peer (leaf first, linked through next)
  // at the current time, with the host name when given. The chain collected so far is in chain
  // also when it throws.
  void verifyPeer(mbedtls_x509_crt* peer, const char* hostName, CertChain& chain);

  static const mbedtls_x509_crt_profile& getProfile();
  // The verification callback, with the trust manager as context.
  static int onVerify(void* ctx, mbedtls_x509_crt* crt, int depth, uint32_t* flags);
  // The collected chain, emptied here, extended towards a root through the lookup.
  CertChain takeChain();

 private:
  // The issuer of a certificate from the lookup; a failure is logged ("ssl error: %s") and
  // rethrown as the library's fatal error.
  CertPtr findIssuer(rdr::Span issuerName);
  // Runs the library over the linked chain with the looked-up candidates.
  void run(mbedtls_x509_crt* head, const char* hostName, int64_t time);

  CertChain collected;
  int depthTracker = -1;
  int64_t verifyTime = 0;
};

}  // namespace ssl
