/*
 * Wraps an mbedtls GCM context for AES keys of 16 or 32 bytes, used either in one call
 * (cryptAndTag) or as start, any number of update calls, then finish. The state moves between
 * objects as the cipher context, written by the aesMbedTlsSerialize helpers, followed by the
 * context's remaining bytes copied as they lie in memory. Nonces are kNonceLen bytes counted least
 * significant byte first.
 */
#include <crypto/Gcm.h>

#include "aesMbedTlsSerialize.h"

#include <crypto/MbedTlsException.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <mbedtls/gcm.h>

#include <cstddef>
#include <cstring>

namespace crypto {

namespace {

// Everything after the cipher context is plain data (hash-key tables, counters, counter blocks,
// partial block, mode) and travels as it lies in memory.
constexpr size_t kGcmDataOffset = offsetof(mbedtls_gcm_context, HL);
constexpr size_t kGcmDataLen = sizeof(mbedtls_gcm_context) - kGcmDataOffset;
// If the mbedtls layout changes, these checks fail the build.
static_assert(kGcmDataOffset == sizeof(mbedtls_cipher_context_t));
static_assert(kGcmDataLen == 328);

int gcmMode(bool encrypt) {
  return encrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT;
}

}  // namespace

Gcm::Gcm() : ctx(new mbedtls_gcm_context) {
  mbedtls_gcm_init(ctx);
}

Gcm::~Gcm() {
  mbedtls_gcm_free(ctx);  // wipes the context and frees the AES context
  delete ctx;
}

void Gcm::setKey(rdr::Span key) {
  PLAT_ASSERT((key.length == 16) || (key.length == 32));
  checkMbedTls(mbedtls_gcm_setkey(ctx, MBEDTLS_CIPHER_ID_AES, key.data, key.length * 8),
               "mbedtls_gcm_setkey");
}

void Gcm::start(bool encrypt, const uint8_t* nonce, rdr::Span additional) {
  checkMbedTls(mbedtls_gcm_starts(ctx, gcmMode(encrypt), nonce, kNonceLen, additional.data,
                                  additional.length),
               "mbedtls_gcm_starts");
}

void Gcm::update(const uint8_t* in, int len, uint8_t* out) {
  if (len <= 0) return;
  // Empty or negative lengths are skipped before mbedtls sees them.
  checkMbedTls(mbedtls_gcm_update(ctx, len, in, out), "mbedtls_gcm_update");
}

void Gcm::finish(uint8_t* tag, int tagLen) {
  checkMbedTls(mbedtls_gcm_finish(ctx, tag, tagLen), "mbedtls_gcm_finish");
}

void Gcm::cryptAndTag(bool encrypt, const uint8_t* nonce, rdr::Span additional, const uint8_t* in,
                      int len, uint8_t* out, uint8_t* tag, int tagLen) {
  checkMbedTls(mbedtls_gcm_crypt_and_tag(ctx, gcmMode(encrypt), len, nonce, kNonceLen,
                                         additional.data, additional.length, in, out, tagLen, tag),
               "mbedtls_gcm_crypt_and_tag");
}

void Gcm::serializeOut(rdr::OutStream& out) {
  cipherContextSerializeOut(out, ctx->cipher_ctx);
  out.writeBytes(reinterpret_cast<const uint8_t*>(ctx) + kGcmDataOffset, kGcmDataLen);
}

void Gcm::serializeIn(rdr::InStream& in) {
  // The transferred state is built in a fresh context and replaces ctx only once all of it has
  // been read and its mode checked, so a failure leaves the old state in use.
  auto* fresh = new mbedtls_gcm_context;
  mbedtls_gcm_init(fresh);
  try {
    cipherContextSerializeIn(in, fresh->cipher_ctx);
    in.readBytes(reinterpret_cast<uint8_t*>(fresh) + kGcmDataOffset, kGcmDataLen);
    if (fresh->mode != MBEDTLS_GCM_ENCRYPT && fresh->mode != MBEDTLS_GCM_DECRYPT)
      throw plat::Exception("Gcm::serializeIn: bad mode");
  } catch (...) {
    mbedtls_gcm_free(fresh);
    delete fresh;
    throw;
  }
  mbedtls_gcm_free(ctx);
  delete ctx;
  ctx = fresh;
}

void Gcm::incrementNonce(uint8_t* nonce) {
  // Byte 0 is least significant: ff ff 00 becomes 00 00 01, and all ff bytes wrap to zeros.
  for (int i = 0; i < kNonceLen; ++i)
    if (++nonce[i] != 0) break;
}

void Gcm::addToNonce(const uint8_t* base, uint64_t n, uint8_t* out) {
  unsigned carry = 0;
  for (int i = 0; i < kNonceLen; ++i) {
    // n fills the low 8 bytes least significant first and the carry runs through the rest: base[0]
    // 0xf0 plus n 0x20 gives out[0] 0x10 and carries 1 into out[1]. A carry out of the last byte
    // is dropped.
    unsigned sum = base[i] + (i < 8 ? static_cast<unsigned>((n >> (8 * i)) & 0xff) : 0) + carry;
    out[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
}

}  // namespace crypto
