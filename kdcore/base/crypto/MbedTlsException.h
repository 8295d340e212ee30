// The exception of every cryptographic wrapper: a failure reported by mbed TLS, with the
// library's return code and its description.

#pragma once

#include <plat/Exception.h>

namespace crypto {

class MbedTlsException : public plat::Exception {
 public:
  // "<function>: <library text for code>"; just the function name when code is 0.
  MbedTlsException(const char* function, int code) noexcept;
  // A message formatted by the caller; code is 0 and no library text is added.
  static MbedTlsException format(const char* fmt, ...) noexcept
      __attribute__((format(printf, 1, 2)));

  // Appends ": " (after a non-empty message) and the library's text for code.
  void appendErrorText() noexcept;

  int code = 0;

 private:
  MbedTlsException() noexcept;
};

// Throws MbedTlsException(function, rc) for a non-zero library return code.
inline void checkMbedTls(int rc, const char* function) {
  if (rc != 0) throw MbedTlsException(function, rc);
}

}  // namespace crypto
