/*
 * Incremental SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 digests on mbed TLS, with the context
 * in a union whose member is chosen by digestBits_ at every call. A running digest can be written
 * to a stream and read back, so hashing can continue from the same state. shaOfStream hashes all
 * remaining input of a stream into a buffer.
 */
#include <crypto/Sha.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <algorithm>

namespace crypto {

// The state transfer copies these members byte for byte.
static_assert(sizeof(mbedtls_sha1_context::total) == 8 &&
              sizeof(mbedtls_sha1_context::state) == 20 &&
              sizeof(mbedtls_sha1_context::buffer) == 64);
static_assert(sizeof(mbedtls_sha256_context::total) == 8 &&
              sizeof(mbedtls_sha256_context::state) == 32 &&
              sizeof(mbedtls_sha256_context::buffer) == 64);
static_assert(sizeof(mbedtls_sha512_context::total) == 16 &&
              sizeof(mbedtls_sha512_context::state) == 64 &&
              sizeof(mbedtls_sha512_context::buffer) == 128);

namespace {

// The members every mbed TLS SHA context has, in transfer order.
template <typename Ctx>
void writeFields(rdr::OutStream& out, const Ctx& c) {
  // Raw bytes in order total, state, buffer: SHA-1 gives 8 + 20 + 64 = 92 bytes, SHA-512 gives 16
  // + 64 + 128 = 208.
  out.writeBytes(c.total, sizeof(c.total));
  out.writeBytes(c.state, sizeof(c.state));
  out.writeBytes(c.buffer, sizeof(c.buffer));
}

template <typename Ctx>
void readFields(rdr::InStream& in, Ctx& c) {
  in.readBytes(c.total, sizeof(c.total));
  in.readBytes(c.state, sizeof(c.state));
  in.readBytes(c.buffer, sizeof(c.buffer));
}

}  // namespace

// Only the member matching digestBits_ is touched.
union Sha::Context {
  mbedtls_sha1_context sha1;
  mbedtls_sha256_context sha256;
  mbedtls_sha512_context sha512;
};

Sha::Sha(int digestBits, bool allowSha1ForLegacyCode) : digestBits_(digestBits) {
  PLAT_ASSERT((digestBits == 160 && allowSha1ForLegacyCode) || digestBits == 224 ||
              digestBits == 256 || digestBits == 384 || digestBits == 512);
  context_ = new Context;
  // reset both initialises and starts the chosen context, so update can follow at once.
  reset();
}

Sha::~Sha() {
  plat::secureZero(context_, sizeof(*context_));
  delete context_;
}

void Sha::reset() {
  int rc;
  switch (digestBits_) {
    case 160:
      mbedtls_sha1_init(&context_->sha1);
      rc = mbedtls_sha1_starts_ret(&context_->sha1);
      break;
    case 224:
    case 256:
      mbedtls_sha256_init(&context_->sha256);
      // SHA-224 is the SHA-256 context with its 224 flag set; SHA-384 likewise uses the SHA-512
      // context.
      rc = mbedtls_sha256_starts_ret(&context_->sha256, digestBits_ == 224);
      break;
    default:
      mbedtls_sha512_init(&context_->sha512);
      rc = mbedtls_sha512_starts_ret(&context_->sha512, digestBits_ == 384);
      break;
  }
  PLAT_ASSERT(rc == 0);
}

void Sha::update(const void* data, int len) {
  // Zero or negative lengths add nothing.
  if (len <= 0) return;
  auto* p = static_cast<const unsigned char*>(data);
  int rc;
  switch (digestBits_) {
    case 160:
      rc = mbedtls_sha1_update_ret(&context_->sha1, p, len);
      break;
    case 224:
    case 256:
      rc = mbedtls_sha256_update_ret(&context_->sha256, p, len);
      break;
    default:
      rc = mbedtls_sha512_update_ret(&context_->sha512, p, len);
      break;
  }
  PLAT_ASSERT(rc == 0);
}

void Sha::finish(uint8_t* out, int bufSize) {
  const int digestBits = digestBits_;
  // The expression is the assertion's text.
  // clang-format off
  PLAT_ASSERT(bufSize >= digestBits/8);
  // clang-format on
  int rc;
  // out must hold digestBits/8 bytes, e.g. 48 for SHA-384.
  switch (digestBits_) {
    case 160:
      rc = mbedtls_sha1_finish_ret(&context_->sha1, out);
      break;
    case 224:
    case 256:
      rc = mbedtls_sha256_finish_ret(&context_->sha256, out);
      break;
    default:
      rc = mbedtls_sha512_finish_ret(&context_->sha512, out);
      break;
  }
  PLAT_ASSERT(rc == 0);
}

void Sha::finish(plat::MBuf<unsigned char>& out) {
  out.prepare(digestLen());
  finish(out.buf, out.size);
}

void Sha::serializeOut(rdr::OutStream& out) {
  switch (digestBits_) {
    case 160:
      writeFields(out, context_->sha1);
      break;
    case 224:
    case 256:
      writeFields(out, context_->sha256);
      // A flag byte records the 224 or 384 variant, which readState checks.
      out.writeU8(context_->sha256.is224 ? 1 : 0);
      break;
    default:
      writeFields(out, context_->sha512);
      out.writeU8(context_->sha512.is384 ? 1 : 0);
      break;
  }
}

void Sha::serializeIn(rdr::InStream& in) {
  // Read into a copy first, so a short or refused state leaves the digest as it was.
  Context c = *context_;
  try {
    readState(in, c);
  } catch (...) {
    plat::secureZero(&c, sizeof(c));
    throw;
  }
  *context_ = c;
  plat::secureZero(&c, sizeof(c));
}

void Sha::readState(rdr::InStream& in, Context& c) {
  switch (digestBits_) {
    case 160:
      readFields(in, c.sha1);
      break;
    case 224:
    case 256:
      readFields(in, c.sha256);
      // A SHA-224 state cannot be loaded into a SHA-256 digest or the reverse; the same holds for
      // 384 and 512.
      if (in.readU8() != (digestBits_ == 224 ? 1 : 0))
        throw plat::Exception("Sha::serializeIn: state of another digest size");
      break;
    default:
      readFields(in, c.sha512);
      if (in.readU8() != (digestBits_ == 384 ? 1 : 0))
        throw plat::Exception("Sha::serializeIn: state of another digest size");
      break;
  }
}

void shaOfStream(plat::MBuf<unsigned char>& out, int digestBits, rdr::InStream& in,
                 bool allowSha1ForLegacyCode) {
  Sha sha(digestBits, allowSha1ForLegacyCode);
  try {
    for (;;) {
      // Input ends when nothing is unread and check(false, 1) finds no more, or when the stream
      // throws EndOfStream.
      if (in.nUnread() == 0 && !in.check(false, 1)) break;
      // Chunks of at most 4096 bytes, each marked consumed by the checkpoint after it.
      int n = std::min(in.nUnread(), 4096);
      sha.update(in.readSpan(n));
      in.setCheckpoint();
    }
  } catch (rdr::EndOfStream&) {
  }
  // The digest covers every byte read before input ended.
  sha.finish(out);
}

}  // namespace crypto
