// The failure of a proxy tunnel: which proxy, and what went wrong in one of a fixed set of codes
// that callers branch on.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

namespace io {

class ProxyError : public plat::Exception {
 public:
  static constexpr int kCodeSize = 32;

  // A null message becomes the code itself when the code is a known one, else "invalid".
  ProxyError(const char* code, const char* proxy, const char* message = nullptr);
  // Copies leave the cause behind: it belongs to the raising tunnel's stack frame.
  ProxyError(const ProxyError& other);
  ProxyError& operator=(const ProxyError& other);

  const char* code() const { return code_; }
  static bool isKnownCode(const char* code);

  plat::String proxy;
  // The exception that led to this one, while the raising tunnel reports it; not owned.
  plat::Exception* cause = nullptr;

 private:
  char code_[kCodeSize];
};

}  // namespace io
