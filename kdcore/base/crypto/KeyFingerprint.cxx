/*
 * Hashes the bytes with SHA-1 and writes the first 8 digest bytes as two hex digits each, '-'
 * between pairs.
 */
#include <crypto/KeyFingerprint.h>

#include <crypto/Sha.h>

#include <plat/BinToHex.h>

namespace crypto {

KeyFingerprint keyFingerprint(rdr::Span bytes) {
  KeyFingerprint f;
  Sha sha(160, true);
  sha.update(bytes);
  sha.finish(f.digest, sizeof(f.digest));
  char* p = f.text;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) *p++ = '-';
    *p++ = plat::hexDigit(f.digest[i] >> 4);
    *p++ = plat::hexDigit(f.digest[i] & 15);
  }
  *p = '\0';
  return f;
}

}  // namespace crypto
