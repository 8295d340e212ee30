// Certificates and private keys parsed by mbed TLS, and the small helpers that turn the library's
// names, times and errors into the program's forms.

#pragma once

#include <ssl/SslCertificate.h>
#include <ssl/SslException.h>

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

namespace ssl {

class MbedTlsCertificate : public SslCertificate {
 public:
  // Copies the DER. Throws SslException code 0 when it does not parse.
  explicit MbedTlsCertificate(rdr::Span derBytes);
  ~MbedTlsCertificate() override;

  std::unique_ptr<crypto::RsaKey> getRsaPublicKey() const override;
  std::unique_ptr<crypto::EcKey> getEcdsaPublicKey() const override;
  void checkValidity() const override;
  std::vector<plat::String> getCrlUrls() const override;
  std::vector<plat::String> getOcspUrls() const override;

  // The parsed context; the engine and the trust manager link these into chains (through
  // next) for the library, and unlink them again before returning.
  mbedtls_x509_crt& context() const { return crt; }

 private:
  mutable mbedtls_x509_crt crt;
};

class MbedTlsPrivateKey : public SslPrivateKey {
 public:
  // Throws SslException code 17; with the type name "BadPassword" when the key needs a
  // password that was not given or does not match.
  MbedTlsPrivateKey(const char* pem, const char* password);
  ~MbedTlsPrivateKey() override;

  std::unique_ptr<crypto::RsaPrivateKey> getRsaPrivateKey() const override;
  std::unique_ptr<crypto::EcKey> getEcdsaPrivateKey() const override;

  mbedtls_pk_context& context() const { return pk; }

 private:
  mutable mbedtls_pk_context pk;
};

// The RFC 4514 text of a parsed name: last attribute first, "+" inside a multi-valued RDN.
// Throws plat::Exception "unsupported OID" or "bad UTF-8 in certificate".
plat::String formatDn(const mbedtls_x509_name* name);
// The code with mbed TLS's text for the library return code rc as detail.
SslException libraryError(int code, int rc) noexcept;
// A certificate time as ticks since 1601; false when it is no valid date.
bool x509TimeToTicks(const mbedtls_x509_time& t, int64_t* out);
// The SHA-256 digest of a SubjectPublicKeyInfo.
void spkiDigest(rdr::Span spki, uint8_t out[32]);

}  // namespace ssl
