/*
 * Saves an mbed TLS cipher context to a stream and rebuilds one from it, for the AES-ECB context
 * that a GCM state keys. Writing copies the context's fields in a fixed order, with the AES
 * round-key pointer stored as a word offset into buf. Reading checks every field before anything
 * is written to ctx, then sets up the cipher, copies the round keys and points rk into the new
 * context's own buffer. Temporary copies of keys and pending data are wiped on every path.
 */
#include "aesMbedTlsSerialize.h"

#include <crypto/MbedTlsException.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <mbedtls/aes.h>
#include <mbedtls/cipher.h>

#include <cstddef>
#include <cstring>

namespace crypto {

namespace {

// mbed TLS 2.28: {int nr; uint32_t* rk; uint32_t buf[68];}, rk pointing into buf.
static_assert(sizeof(mbedtls_aes_context::buf) == 272);
static_assert(sizeof(mbedtls_aes_context::nr) == 4);
static_assert(sizeof(mbedtls_cipher_context_t::unprocessed_data) == 16);
static_assert(sizeof(mbedtls_cipher_context_t::iv) == 16);
// buf holds 272 / 4 = 68 words.
constexpr int kAesWords = sizeof(mbedtls_aes_context::buf) / sizeof(uint32_t);

// Defined after cipherContextSerializeIn, which calls it.
void readCipherContext(rdr::InStream& in, mbedtls_cipher_context_t& ctx, mbedtls_aes_context& aes,
                       uint8_t (&unprocessed)[16]);

int roundsFor(int keyBits) {
  // AES rounds per key size: 128 gives 10, 192 gives 12, anything else 14.
  return keyBits == 128 ? 10 : keyBits == 192 ? 12 : 14;
}

void aesContextSerializeOut(rdr::OutStream& out, const mbedtls_aes_context& aes) {
  // rk is stored as its word offset into buf, which stays meaningful once copied into another
  // context.
  ptrdiff_t offset = aes.rk - aes.buf;
  PLAT_ASSERT((int)offset >= 0 && offset < kAesWords);
  out.writeU32(static_cast<uint32_t>(aes.nr));
  out.writeU16(static_cast<uint16_t>(offset));
  out.writeBytes(aes.buf, sizeof(aes.buf));
}

}  // namespace

void cipherContextSerializeOut(rdr::OutStream& out, const mbedtls_cipher_context_t& ctx) {
  out.writeU32(static_cast<uint32_t>(ctx.key_bitlen));
  out.writeU8(static_cast<uint8_t>(ctx.operation));
  out.writeBytes(ctx.unprocessed_data, sizeof(ctx.unprocessed_data));
  out.writeU32(static_cast<uint32_t>(ctx.unprocessed_len));
  out.writeBytes(ctx.iv, sizeof(ctx.iv));
  out.writeU32(static_cast<uint32_t>(ctx.iv_size));
  // A presence byte comes before each optional part, in the order readCipherContext reads them.
  out.writeU8(ctx.cipher_ctx ? 1 : 0);
  if (ctx.cipher_ctx)
    aesContextSerializeOut(out, *static_cast<mbedtls_aes_context*>(ctx.cipher_ctx));
  out.writeU8(ctx.cipher_info ? 1 : 0);
  if (ctx.cipher_info) out.writeU32(static_cast<uint32_t>(ctx.cipher_info->mode));
}

void cipherContextSerializeIn(rdr::InStream& in, mbedtls_cipher_context_t& ctx) {
  // Only an empty context can be filled.
  PLAT_ASSERT(!ctx.cipher_info && !ctx.cipher_ctx);
  // Round keys pass through here: wipe the copies whatever happens.
  mbedtls_aes_context aes;
  uint8_t unprocessed[16];
  try {
    readCipherContext(in, ctx, aes, unprocessed);
  } catch (...) {
    plat::secureZero(&aes, sizeof(aes));
    plat::secureZero(unprocessed, sizeof(unprocessed));
    throw;
  }
  plat::secureZero(&aes, sizeof(aes));
  plat::secureZero(unprocessed, sizeof(unprocessed));
}

namespace {

void readCipherContext(rdr::InStream& in, mbedtls_cipher_context_t& ctx, mbedtls_aes_context& aes,
                       uint8_t (&unprocessed)[16]) {
  int keyBits = static_cast<int>(in.readU32());
  // Read as signed so that the byte 0xFF becomes -1, MBEDTLS_OPERATION_NONE.
  int operation = static_cast<int8_t>(in.readU8());
  in.readBytes(unprocessed, sizeof(unprocessed));
  uint32_t unprocessedLen = in.readU32();
  uint8_t iv[16];
  in.readBytes(iv, sizeof(iv));
  uint32_t ivSize = in.readU32();
  // Lengths beyond their 16-byte arrays are refused.
  if (operation < MBEDTLS_OPERATION_NONE || operation > MBEDTLS_ENCRYPT ||
      unprocessedLen > sizeof(unprocessed) || ivSize > sizeof(iv))
    throw plat::Exception("Gcm::serializeIn: bad cipher context");

  bool hasAes = in.readU8() != 0;
  int nr = 0, offset = 0;
  if (hasAes) {
    nr = static_cast<int>(in.readU32());
    offset = in.readU16();
    in.readBytes(aes.buf, sizeof(aes.buf));
  }
  bool hasInfo = in.readU8() != 0;
  const mbedtls_cipher_info_t* info = nullptr;
  if (hasInfo) {
    uint32_t mode = in.readU32();
    // GCM keys its block cipher in ECB mode.
    if (mode == MBEDTLS_MODE_ECB && (keyBits == 128 || keyBits == 192 || keyBits == 256))
      info = mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, keyBits, MBEDTLS_MODE_ECB);
    // Any mode but ECB, or a key size other than 128, 192 or 256, is refused.
    if (!info) throw plat::Exception("Gcm::serializeIn: bad cipher");
  }
  // GCM keys its block cipher for encryption only.
  if (hasAes != hasInfo || (hasInfo && operation != MBEDTLS_ENCRYPT))
    throw plat::Exception("Gcm::serializeIn: bad cipher context");
  if (hasAes) {
    if (nr != roundsFor(keyBits))
      throw plat::Exception("Gcm::serializeIn: bad number of AES rounds");
    // Every round key must lie inside the buffer.
    if (offset + 4 * (nr + 1) > kAesWords)
      throw plat::AssertionFail("ctx->rk_offset < sizeof(ctx->buf)", __FILE__, __LINE__);
  }

  if (info) {
    checkMbedTls(mbedtls_cipher_setup(&ctx, info), "mbedtls_cipher_setup");
    auto* target = static_cast<mbedtls_aes_context*>(ctx.cipher_ctx);
    target->nr = nr;
    memcpy(target->buf, aes.buf, sizeof(aes.buf));
    // rk points into the target's own buffer, never into the temporary aes.
    target->rk = target->buf + offset;
  }
  // The plain fields are set last, once every check has passed.
  ctx.key_bitlen = keyBits;
  ctx.operation = static_cast<mbedtls_operation_t>(operation);
  memcpy(ctx.unprocessed_data, unprocessed, sizeof(unprocessed));
  ctx.unprocessed_len = unprocessedLen;
  memcpy(ctx.iv, iv, sizeof(iv));
  ctx.iv_size = ivSize;
}

}  // namespace

}  // namespace crypto
