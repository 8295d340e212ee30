/*
 * Maps each SslException code to a fixed message and builds the exception's text from that message
 * and an optional detail. The table is indexed by code, so its order must follow the Code enum: 8
 * is the closed connection, 9 the host mismatch, 16 truncation and 17 an invalid key.
 */
#include <ssl/SslException.h>

#include <iterator>

namespace ssl {

namespace {

// Indexed directly by code. The 24 entries give codes 0..23 a text, so inserting or reordering an
// entry shifts the message of every later code.
constexpr const char* kTexts[] = {
    "X.509 Error: Invalid certificate",
    "X.509 Error: Certificate not yet valid",
    "X.509 Error: Certificate expired",
    "X.509 Error: Unknown issuer or bad signature",
    "X.509 Error: Self-signed certificate not trusted",
    "X.509 Error: Certificate revoked",
    "X.509 Error: Certificate usage not correct",
    "X.509 Error: Signature does not meet minimum strength requirements",
    "SSL Error: SSL Connection Closed",
    "SSL Error: SSL certificate does not match intended host",
    "X.509 Error: The CRL distribution points do not contain a supported endpoint",
    "X.509 Error: Revocation information could not be fetched",
    "X.509 Error: Invalid CRL",
    "X.509 Error: CRL not yet valid",
    "X.509 Error: CRL expired",
    "X.509 Error: CRL not trusted",
    "SSL Error: Underlying stream truncated",
    "X.509 Error: Invalid key",
    "X.509 Error: Invalid OCSP response",
    "X.509 Error: OCSP response not yet valid",
    "X.509 Error: OCSP response expired",
    "X.509 Error: OCSP response not trusted",
    "X.509 Error: OCSP response could not be fetched",
    "X.509 Error: OCSP responser is not a responder for this certificate",
};

}  // namespace

const char* SslException::codeText(int code) noexcept {
  // A negative or too-large code gives null, which the constructor treats as having no text.
  if (code < 0 || code >= static_cast<int>(std::size(kTexts))) return nullptr;
  return kTexts[code];
}

// Example: code 6 with detail "missing serverAuth ext usage" reads "X.509 Error: Certificate usage
// not correct: missing serverAuth ext usage". An empty detail gives the text alone. Code 99 with a
// detail gives the detail alone, and without one the base exception is left as constructed.
SslException::SslException(int code, const char* detail) noexcept : code(code) {
  const char* text = codeText(code);
  if (text && detail && *detail) {
    plat::Exception::operator=(plat::Exception("%s: %s", text, detail));
  } else if (text) {
    plat::Exception::operator=(plat::Exception(text));
  } else if (detail) {
    plat::Exception::operator=(plat::Exception(detail));
  }
}

}  // namespace ssl
