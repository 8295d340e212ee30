/*
 * Seals each TaggedOutStream record in place with AES-GCM, under a nonce that steps by one per
 * record.
 */
#include <crypto/AesGcmOutStream.h>

#include <rdr/BigEndian.h>
#include <rdr/InStream.h>

#include <plat/String.h>

#include <cstring>

namespace crypto {

AesGcmOutStream::AesGcmOutStream(rdr::OutStream* out, int maxPlain)
    : TaggedOutStream(out, Gcm::kTagLen, maxPlain) {}

AesGcmOutStream::~AesGcmOutStream() {
  plat::secureZero(nonce, sizeof(nonce));
}

void AesGcmOutStream::setKey(rdr::Span key, const uint8_t* newNonce) {
  PLAT_ASSERT(plainLen() == 0);
  gcm.setKey(key);
  memcpy(nonce, newNonce, sizeof(nonce));
}

bool AesGcmOutStream::sealRecord(uint8_t* rec) {
  int len = rdr::loadU16(rec);
  // rec holds a big-endian U16 length and then len plain bytes. These are encrypted in place and
  // authenticated together with the length bytes, and the tag lands right after them.
  gcm.cryptAndTag(true, nonce, rdr::Span{2, rec}, rec + 2, len, rec + 2, rec + 2 + len,
                  Gcm::kTagLen);
  Gcm::incrementNonce(nonce);
  return true;
}

void AesGcmOutStream::serializeOut(rdr::OutStream& out) {
  TaggedOutStream::serializeOut(out);
  out.writeBytes(nonce, sizeof(nonce));
  gcm.serializeOut(out);
}

void AesGcmOutStream::serializeIn(rdr::InStream& in) {
  TaggedOutStream::serializeIn(in);
  in.readBytes(nonce, sizeof(nonce));
  gcm.serializeIn(in);
}

}  // namespace crypto
