// A short fingerprint of a public key for logs and users: the SHA-1 of the key's serialised
// bytes, shown as its first 8 bytes in hex pairs joined by '-' ("0a-1b-2c-3d-4e-5f-60-71").

#pragma once

#include <rdr/Span.h>

#include <cstdint>

namespace crypto {

struct KeyFingerprint {
  static constexpr int kDigestLen = 20;

  uint8_t digest[kDigestLen];
  char text[24];  // 23 characters and the NUL

  const char* c_str() const { return text; }
};

KeyFingerprint keyFingerprint(rdr::Span bytes);

}  // namespace crypto
