// The TLS library's view of X.509 certificates and private keys: everything the program asks of
// a certificate is extracted once, when it is parsed, so that only the engine and the trust
// manager ever touch the parser's structures. Certificates and keys are immutable and shared.

#pragma once

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <rdr/Span.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace crypto {
class EcKey;
class RsaKey;
class RsaPrivateKey;
}  // namespace crypto

namespace ssl {

enum KeyKind { kRsaKey = 0, kEcKey = 1, kOtherKey = 2 };

// (attribute type as dotted OID text, value text), most specific first.
using Attributes = std::vector<std::pair<plat::String, plat::String>>;

struct AltName {
  enum Kind { kDns = 0, kIp = 1, kEmail = 2, kOther = 3 };
  int kind;
  plat::String value;      // an IP address as numeric text, IPv6 in brackets
  plat::String otherType;  // the dotted OID of an other name's type
};

class SslCertificate {
 public:
  SslCertificate(const SslCertificate&) = delete;
  SslCertificate& operator=(const SslCertificate&) = delete;
  virtual ~SslCertificate() = default;

  virtual std::unique_ptr<crypto::RsaKey> getRsaPublicKey() const = 0;
  // An EcKey holding the public point.
  virtual std::unique_ptr<crypto::EcKey> getEcdsaPublicKey() const = 0;
  // Throws SslException code 2 past the not-after time, else code 1 before not-before.
  virtual void checkValidity() const = 0;
  // http, https, ldap and ldaps URLs of the CRL distribution points; SslException code 10 with
  // the reasons when no point gives one.
  virtual std::vector<plat::String> getCrlUrls() const = 0;
  // http and https URLs of the OCSP responders.
  virtual std::vector<plat::String> getOcspUrls() const = 0;

  bool hasExtKeyUsage(const char* oid) const;
  // Lower-case hex of the SHA-1 of the DER encoding.
  plat::String getFingerprint() const;
  // Issuer and subject names are the same bytes.
  bool isSelfIssued() const;

  int keyKind = kOtherKey;
  rdr::Span der;
  plat::String issuer, subject;  // RFC 4514 text
  rdr::Span issuerName, subjectName;
  rdr::Span serial;
  rdr::Span publicKey;  // the SubjectPublicKeyInfo DER
  Attributes issuerAttributes, subjectAttributes;
  std::vector<AltName> altNames;
  int64_t notBefore = -1, notAfter = -1;  // ticks since 1601, UTC
  int keyUsage = 0;                       // bit n is X.509 KeyUsage bit n
  bool hasKeyUsage = false;
  bool hasExtendedKeyUsage = false;
  std::vector<plat::String> extKeyUsages;

 protected:
  SslCertificate() = default;
};

using CertPtr = plat::SharedPtr<SslCertificate>;
using CertChain = std::vector<CertPtr>;

class SslPrivateKey {
 public:
  SslPrivateKey(const SslPrivateKey&) = delete;
  SslPrivateKey& operator=(const SslPrivateKey&) = delete;
  virtual ~SslPrivateKey() = default;

  virtual std::unique_ptr<crypto::RsaPrivateKey> getRsaPrivateKey() const = 0;
  virtual std::unique_ptr<crypto::EcKey> getEcdsaPrivateKey() const = 0;

  int keyKind = kOtherKey;

 protected:
  SslPrivateKey() = default;
};

using KeyPtr = plat::SharedPtr<SslPrivateKey>;

CertPtr loadCertificateDer(rdr::Span der);
// One PEM "CERTIFICATE" block of a NUL-terminated text.
CertPtr loadCertificatePem(const char* pem);
// Every certificate of a bundle; blocks that fail to parse are logged and left out, expired
// ones are logged and kept.
CertChain loadPemCertificates(rdr::Span text);
// Empty when the key needs a password that was not given or is wrong; other failures throw.
KeyPtr loadPrivateKeyPem(const char* pem, const char* password = nullptr);

// The first value of that type, or null.
const char* getAttribute(const Attributes& attributes, const char* oid);
std::vector<plat::String> getAttributes(const Attributes& attributes, const char* oid);
// Common name, unit, organisation or e-mail attribute, else an e-mail alternative name, else the
// first attribute, else "".
plat::String getDisplayName(const Attributes& attributes, const std::vector<AltName>* altNames);

}  // namespace ssl
