// The exception of every TLS and certificate failure: a fixed text per code, with an optional
// detail after ": ".

#pragma once

#include <plat/Exception.h>

namespace ssl {

class SslException : public plat::Exception {
 public:
  enum Code {
    kInvalidCertificate = 0,
    kNotYetValid = 1,
    kExpired = 2,
    kUnknownIssuer = 3,
    kSelfSignedNotTrusted = 4,
    kRevoked = 5,
    kBadUsage = 6,
    kWeakSignature = 7,
    kConnectionClosed = 8,
    kHostMismatch = 9,
    kNoCrlEndpoint = 10,
    kTruncated = 16,
    kInvalidKey = 17,
  };

  // A code outside 0..23 has no text: the message is the detail alone.
  explicit SslException(int code, const char* detail = nullptr) noexcept;

  // The fixed text of a code, or null.
  static const char* codeText(int code) noexcept;

  int code;
};

}  // namespace ssl
