/*
 * RSA public and private keys built on an mbed TLS RSA context held through impl. Keys are read
 * from and written to a length-prefixed stream form, converted from PEM and to DER, used to sign
 * and verify with PKCS#1 v1.5 or PSS, and used to encrypt and decrypt with OAEP or PKCS#1 v1.5.
 * Stream reads keep their progress in readBits and reader between calls and return false when more
 * input is needed; a throw clears the key so the next call starts afresh. Each operation sets the
 * context's padding and hash just before its library call. Generation searches for primes in time
 * slices, run either in a loop or from a timer, and tells a callback when it is done.
 */
#include <crypto/RsaKey.h>

#include <crypto/BigNum.h>
#include <crypto/MbedTlsException.h>
#include <crypto/RandomStream.h>
#include <crypto/Sha.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <string>

#include "Mpi.h"

namespace crypto {

namespace {

plat::LogSrc vlog("RsaPrivateKey");

// Public exponent of every generated key; generateStep only accepts primes that leave it coprime
// with (P-1)(Q-1).
constexpr int kPublicExponent = 65537;
// Miller-Rabin rounds a candidate must pass in a row before PrimeSearch takes it as prime.
constexpr int kPrimeRounds = 40;
// Length of one generation slice: runStep gives generateStep a deadline this far ahead of now.
constexpr int64_t kSliceTicks = 10 * plat::kTicksPerMs;

// Maps a digest size in bits to the library's hash id: 160 gives SHA-1, 256 SHA-256, 512 SHA-512.
mbedtls_md_type_t mdType(int l) {
  PLAT_ASSERT(l == 160 || l == 256 || l == 512);
  return l == 160 ? MBEDTLS_MD_SHA1 : l == 256 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_SHA512;
}

// The digest a signature covers; SHA-1 only where PKCS#1 v1.5 allows it.
struct Digest {
  // Hashes the whole message at construction; len is the digest size in bytes, e.g. 32 for 256
  // bits, and bytes is sized for the largest, 64 for SHA-512.
  Digest(rdr::Span message, int bits) : md(mdType(bits)), len(bits / 8) {
    Sha sha(bits, bits == 160);
    sha.update(message);
    sha.finish(bytes, sizeof bytes);
  }
  mbedtls_md_type_t md;
  int len;
  uint8_t bytes[64];
};

void initContext(mbedtls_rsa_context* ctx) {
  // Each operation below sets its own padding and hash before its library call.
  mbedtls_rsa_init(ctx, MBEDTLS_RSA_PKCS_V15, 0);
}

// A parsed or temporary public-key context, freed on every path.
class PkContext {
 public:
  PkContext() { mbedtls_pk_init(&pk); }
  ~PkContext() { mbedtls_pk_free(&pk); }
  PkContext(const PkContext&) = delete;
  PkContext& operator=(const PkContext&) = delete;
  mbedtls_pk_context pk;
};

// Library failures of the key arithmetic.
void checkLib(int rc) {
  checkMbedTls(rc, "MbedTls error");
}

bool isZero(const mbedtls_mpi& v) {
  // An empty key has zero N, and readSecret uses this test to tell which parts are still missing.
  return mbedtls_mpi_cmp_int(&v, 0) == 0;
}

// The PEM block that starts at begin: through the "-----" that closes its END line.
std::string pemBlock(const char* begin) {
  // Example: for text "-----BEGIN X-----...-----END X-----" followed by more, the first search
  // finds "-----END ", the second skips its 9 characters to the closing dashes, and the block
  // stops 5 bytes later. Without an END line the block runs to the end of the text.
  const char* end = strstr(begin, "-----END ");
  if (end) end = strstr(end + 9, "-----");
  return end ? std::string(begin, end + 5) : std::string(begin);
}

}  // namespace

// --- RsaKey --------------------------------------------------------------------------------

RsaKey::RsaKey() : impl(new mbedtls_rsa_context) {
  // impl is owned by this object: allocated here, initialised before any use, and freed in the
  // destructor.
  initContext(impl);
}

RsaKey::RsaKey(const RsaKey& other) : RsaKey() {
  int rc = mbedtls_rsa_copy(impl, other.impl);
  if (rc != 0) {
    mbedtls_rsa_free(impl);
    delete impl;
    throw MbedTlsException("mbedtls_rsa_copy", rc);
  }
}

RsaKey& RsaKey::operator=(const RsaKey& other) {
  // Any read in progress is dropped, so a half-read key is not mixed with the copied one.
  if (this != &other) {
    readBits = 0;
    reader.reset();
    checkMbedTls(mbedtls_rsa_copy(impl, other.impl), "mbedtls_rsa_copy");
  }
  return *this;
}

RsaKey::~RsaKey() {
  mbedtls_rsa_free(impl);
  delete impl;
}

void RsaKey::clear() {
  // Freeing and re-initialising leaves every number zero, so bits() is 0 afterwards; the read
  // state is reset so the next read starts at the length field.
  mbedtls_rsa_free(impl);
  initContext(impl);
  readBits = 0;
  reader.reset();
}

int RsaKey::bits() const {
  // Bit length of the modulus, 0 for an empty key; bytes() and every size check derive from it.
  return static_cast<int>(mbedtls_mpi_bitlen(&impl->N));
}

plat::DString RsaKey::describe() const {
  return plat::DString("RSA key with %d bits", bits());
}

bool RsaKey::equals(const RsaKey& other) const {
  // Only N and E are compared, so a private key equals the public key it came from.
  return mbedtls_mpi_cmp_mpi(&impl->N, &other.impl->N) == 0 &&
         mbedtls_mpi_cmp_mpi(&impl->E, &other.impl->E) == 0;
}

bool RsaKey::readPublicPart(rdr::InStream& in, bool variableExponent) {
  if (readBits == 0) {
    clear();
    // Four bytes are needed for the length; if fewer are buffered, check(false, 4) is asked for
    // more, and false tells the caller to come back with more input.
    if (in.nUnread() < 4 && (!in.check(false, 4) || in.nUnread() < 4)) return false;
    uint32_t announced = in.readU32();
    // The checkpoint keeps the length consumed: on a later call readBits is nonzero and reading
    // goes on with the numbers.
    in.setCheckpoint();
    if (announced == kAbsent) {
      readBits = kAbsent;
      return true;
    }
    if (announced < kMinBits || announced > kMaxBits)
      throw MbedTlsException("Unsupported RSA key length", 0);
    readBits = announced;
  }
  if (readBits == kAbsent) return true;
  // Bytes per number, rounding up: 2048 bits gives 256, 2047 bits also 256.
  const int b = static_cast<int>((readBits + 7) / 8);
  try {
    // reader carries a partly read number across calls; false means the call must be repeated when
    // more input arrives.
    if (!bigNumReadF(in, impl->N, b, reader)) return false;
    return variableExponent ? bigNumReadV(in, impl->E, reader, b)
                            : bigNumReadF(in, impl->E, b, reader);
  } catch (...) {
    clear();  // a failed read starts afresh next time
    throw;
  }
}

bool RsaKey::readPublicKey(rdr::InStream& in, bool variableExponent) {
  if (!readPublicPart(in, variableExponent)) return false;
  // The library works on len bytes, so it is set only once N and E are complete; an absent key
  // stays as readPublicPart cleared it.
  if (readBits != kAbsent) impl->len = (readBits + 7) / 8;
  // The next call then starts with a new length field.
  readBits = 0;
  return true;
}

void RsaKey::writePublicKey(rdr::OutStream& out, bool variableExponent) const {
  // An empty key goes out as the kAbsent marker alone, which readPublicPart reads back as no key.
  if (isZero(impl->N)) {
    out.writeU32(kAbsent);
    return;
  }
  const int b = bytes();
  out.writeU32(static_cast<uint32_t>(bits()));
  bigNumWriteF(out, impl->N, b);
  if (variableExponent)
    bigNumWriteV(out, impl->E, b, 0);
  else
    bigNumWriteF(out, impl->E, b);
}

void RsaKey::setFromPem(const char* text, int len) {
  static const unsigned char kNul = 0;
  const unsigned char* key = reinterpret_cast<const unsigned char*>(text);
  // A negative len takes the text up to and including its NUL, which the library needs to
  // recognise PEM input.
  size_t keyLen = len < 0 ? strlen(text) + 1 : static_cast<size_t>(len);
  // An empty buffer is replaced with a lone NUL, so the parser always gets a terminated buffer of
  // one byte or more.
  if (keyLen == 0) {
    key = &kNul;
    keyLen = 1;
  }
  // Clearing first means a failed parse leaves the key empty rather than holding the old one.
  clear();
  PkContext parsed;
  checkMbedTls(mbedtls_pk_parse_public_key(&parsed.pk, key, keyLen), "mbedtls_pk_parse_public_key");
  if (mbedtls_pk_get_type(&parsed.pk) != MBEDTLS_PK_RSA)
    throw plat::Exception("Invalid key type, expected an RSA public key");
  // PkContext frees the parsed context once its RSA part is copied into impl.
  checkLib(mbedtls_rsa_copy(impl, mbedtls_pk_rsa(parsed.pk)));
}

std::vector<RsaKey> RsaKey::parseAllPem(const char* text) {
  static const char kBegin[] = "-----BEGIN ";
  std::vector<RsaKey> keys;
  // Each block is parsed on its own: the library looks for its markers anywhere in the text it
  // is given, so handing it the rest of the text could find a later block a second time.
  for (const char* p = strstr(text, kBegin); p; p = strstr(p + 1, kBegin)) {
    std::string block = pemBlock(p);
    keys.emplace_back();
    try {
      keys.back().setFromPem(block.c_str());
    } catch (const plat::Exception&) {
      // A block that fails to parse, e.g. a non-RSA key, is dropped and the search goes on past
      // its BEGIN marker.
      keys.pop_back();
    }
  }
  return keys;
}

plat::MBuf<unsigned char> RsaKey::toDer() const {
  // The writer fills the buffer from its end.
  const int size = 2 * bytes() + 20;
  plat::MBuf<unsigned char> work;
  work.resize(size);
  PkContext pk;
  checkLib(mbedtls_pk_setup(&pk.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)));
  checkLib(
      mbedtls_rsa_import(mbedtls_pk_rsa(pk.pk), &impl->N, nullptr, nullptr, nullptr, &impl->E));
  unsigned char* p = work.buf + size;
  // p starts past the end and the writer moves it back; the return is the byte count or a negative
  // error code.
  int written = mbedtls_pk_write_pubkey(&p, work.buf, &pk.pk);
  if (written < 0) throw MbedTlsException("MbedTls error", written);
  plat::MBuf<unsigned char> der;
  // The DER bytes are the last written bytes of work, starting at p.
  der.assign(written, p);
  return der;
}

void RsaKey::checkLength(const char* operation) const {
  // The library reads and writes impl->len bytes; it refuses a context whose length is not the
  // modulus's, but a buffer sized by bytes() must not depend on that.
  if (impl->len != static_cast<size_t>(bytes()))
    throw MbedTlsException(operation, MBEDTLS_ERR_RSA_BAD_INPUT_DATA);
}

bool RsaKey::verifyPss(rdr::Span signature, rdr::Span message, int shaLen, bool anySaltLength) {
  // PSS takes SHA-256 or SHA-512 only; PKCS#1 v1.5 below also admits SHA-1.
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  return verify(signature, message, shaLen, true, anySaltLength);
}

bool RsaKey::verifyPkcs1v15(rdr::Span signature, rdr::Span message, int shaLen) {
  PLAT_ASSERT(shaLen == 160 || shaLen == 256 || shaLen == 512);
  return verify(signature, message, shaLen, false, false);
}

bool RsaKey::verify(rdr::Span signature, rdr::Span message, int digestBits, bool pss,
                    bool anySaltLength) {
  // A signature must be exactly one modulus long, e.g. 256 bytes for a 2048-bit key.
  if (signature.length != bytes())
    throw MbedTlsException::format("RSA verify error: bad length %d (should be %d)",
                                   signature.length, bytes());
  checkLength("RSA verify error");
  Digest digest(message, digestBits);
  int rc;
  if (pss) {
    mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V21, digest.md);
    // With anySaltLength any salt length is accepted; otherwise the salt must be as long as the
    // digest, e.g. 32 bytes for SHA-256. The mask hash is the digest's hash.
    rc = mbedtls_rsa_rsassa_pss_verify_ext(
        impl, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, digest.md, digest.len, digest.bytes, digest.md,
        anySaltLength ? MBEDTLS_RSA_SALT_LEN_ANY : digest.len, signature.data);
  } else {
    mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V15, digest.md);
    rc = mbedtls_rsa_rsassa_pkcs1_v15_verify(impl, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, digest.md,
                                             digest.len, digest.bytes, signature.data);
  }
  // A failed check throws, so whenever this returns, the result is true.
  if (rc != 0) throw MbedTlsException("RSA verify error", rc);
  return true;
}

rdr::Span RsaKey::readBlock(rdr::InStream& in) {
  const int b = bytes();
  // An idle reader means no block is in progress: the two-byte length comes first and must equal
  // the modulus length.
  if (reader.idle()) {
    if (in.nUnread() < 2 && (!in.check(false, 2) || in.nUnread() < 2)) return rdr::Span{};
    int len = in.readU16();
    if (len != b) {
      // The bad length is marked consumed before the throw.
      in.setCheckpoint();
      throw MbedTlsException::format("RSA decrypt/check error: bad length %d (should be %d)", len,
                                     b);
    }
    reader.init(&in, b);
  }
  return reader.read(false);
}

void RsaKey::writeBlock(rdr::OutStream& out, const plat::MBuf<unsigned char>& block) {
  // Same form as readBlock reads: a two-byte length, then the block.
  out.writeU16(static_cast<uint16_t>(block.size));
  out.writeBytes(block.buf, block.size);
}

bool RsaKey::readVerifyPss(rdr::InStream& in, rdr::Span message, int digestBits,
                           bool anySaltLength) {
  rdr::Span signature = readBlock(in);
  // False means the block has not fully arrived; the same call is repeated with more input.
  if (!signature.data) return false;
  rdr::ByteReader::Scope scope(&reader);
  return verifyPss(signature, message, digestBits, anySaltLength);
}

bool RsaKey::readVerifyPkcs1v15(rdr::InStream& in, rdr::Span message, int digestBits) {
  rdr::Span signature = readBlock(in);
  if (!signature.data) return false;
  rdr::ByteReader::Scope scope(&reader);
  return verifyPkcs1v15(signature, message, digestBits);
}

void RsaKey::encryptOaep(rdr::OutStream& out, rdr::Span data, int shaLen) {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  checkLength("RSA encrypt error");
  mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V21, mdType(shaLen));
  plat::MBuf<unsigned char> block;
  block.resize(bytes());
  int rc = mbedtls_rsa_rsaes_oaep_encrypt(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PUBLIC, nullptr,
                                          0, data.length, data.data, block.buf);
  if (rc != 0) throw MbedTlsException("RSA encrypt error", rc);
  writeBlock(out, block);
}

void RsaKey::encryptPkcs1v15(rdr::OutStream& out, rdr::Span data) {
  checkLength("RSA encrypt error");
  // PKCS#1 v1.5 encryption padding uses no hash.
  mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  plat::MBuf<unsigned char> block;
  block.resize(bytes());
  int rc = mbedtls_rsa_rsaes_pkcs1_v15_encrypt(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PUBLIC,
                                               data.length, data.data, block.buf);
  if (rc != 0) throw MbedTlsException("RSA encrypt error", rc);
  writeBlock(out, block);
}

// --- RsaPrivateKey: key forms and private operations -----------------------------------------

RsaPrivateKey::RsaPrivateKey() : timer(this) {}

// The timer is bound to this object; only the key is taken from other.
RsaPrivateKey::RsaPrivateKey(const RsaPrivateKey& other) : RsaKey(other), timer(this) {}

RsaPrivateKey& RsaPrivateKey::operator=(const RsaPrivateKey& other) {
  // Only the key is assigned; generation state and the timer stay with this object.
  RsaKey::operator=(other);
  return *this;
}

RsaPrivateKey::~RsaPrivateKey() = default;

bool RsaPrivateKey::readSecret(rdr::InStream& in, mbedtls_mpi& value, int len) {
  // A nonzero part was completed on an earlier call and is skipped, so a resumed read continues
  // with the first missing part.
  if (!isZero(value)) return true;
  // Bytes that arrive in pieces collect in a buffer that is wiped, not in the reader's own.
  if (reader.idle()) {
    secretBuf.resize(len);
    reader.init(&in, len, secretBuf.buf);
  }
  return bigNumReadF(in, value, len, reader);
}

bool RsaPrivateKey::readPrivateKey(rdr::InStream& in) {
  if (!readPublicPart(in, false)) return false;
  if (readBits == kAbsent) {
    readBits = 0;
    return true;
  }
  // D is one modulus long and each CRT part is half of it rounded up: 2048 bits gives b = 256 and
  // h = (1024 + 7) / 8 = 128.
  const int b = static_cast<int>((readBits + 7) / 8);
  const int h = static_cast<int>(((readBits + 1) / 2 + 7) / 8);
  // Read order D, P, Q, DP, DQ, QP matches writePrivateKey.
  mbedtls_mpi* parts[] = {&impl->D, &impl->P, &impl->Q, &impl->DP, &impl->DQ, &impl->QP};
  try {
    for (int i = 0; i < 6; ++i) {
      if (!readSecret(in, *parts[i], i == 0 ? b : h)) return false;
    }
  } catch (...) {
    secretBuf.clear();
    clear();  // a failed read starts afresh next time
    throw;
  }
  secretBuf.clear();
  impl->len = static_cast<size_t>(b);
  readBits = 0;
  return true;
}

void RsaPrivateKey::writePrivateKey(rdr::OutStream& out) const {
  // Public part first, with a fixed-length exponent, as readPrivateKey expects.
  writePublicKey(out, false);
  if (isZero(impl->N)) return;
  const int b = bytes();
  const int h = ((bits() + 1) / 2 + 7) / 8;
  bigNumWriteF(out, impl->D, b);
  for (const mbedtls_mpi* part : {&impl->P, &impl->Q, &impl->DP, &impl->DQ, &impl->QP})
    bigNumWriteF(out, *part, h);
}

bool RsaPrivateKey::decryptOaep(rdr::InStream& in, plat::SecretBytes& out, int shaLen) {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  rdr::Span block = readBlock(in);
  if (!block.data) return false;
  rdr::ByteReader::Scope scope(&reader);
  checkLength("RSA decrypt error");
  mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V21, mdType(shaLen));
  plat::SecretBytes plain;
  // The plaintext buffer is one modulus long, which bounds any decrypted message.
  plain.resize(bytes());
  size_t plainLen = 0;
  int rc = mbedtls_rsa_rsaes_oaep_decrypt(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PRIVATE,
                                          nullptr, 0, &plainLen, block.data, plain.buf, plain.size);
  if (rc != 0) throw MbedTlsException("RSA decrypt error", rc);
  out.assign(static_cast<int>(plainLen), plain.buf);
  return true;
}

bool RsaPrivateKey::decryptPkcs1v15(rdr::InStream& in, plat::SecretBytes& out,
                                    int expectedLen) {
  rdr::Span block = readBlock(in);
  if (!block.data) return false;
  rdr::ByteReader::Scope scope(&reader);
  checkLength("RSA decrypt error");
  mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  plat::SecretBytes plain;
  plain.resize(bytes());
  size_t plainLen = 0;
  int rc = mbedtls_rsa_rsaes_pkcs1_v15_decrypt(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PRIVATE,
                                               &plainLen, block.data, plain.buf, plain.size);
  // Where the length is known, a bad padding must look no different from a wrong length, or
  // the answers would tell a peer which ciphertexts are well formed (Bleichenbacher).
  bool badPadding = rc == MBEDTLS_ERR_RSA_INVALID_PADDING;
  // Example: with expectedLen 48, bad padding and a 47-byte plaintext both yield 48 random bytes
  // and true; other library errors still throw below.
  if (expectedLen >= 0 && (badPadding || (rc == 0 && plainLen != size_t(expectedLen)))) {
    vlog.debug("Ignoring RSA decrypt length mismatch");
    out.resize(expectedLen);
    RandomStream random;
    random.readBytes(out.buf, expectedLen);
    return true;
  }
  // Without an expected length, every failure, bad padding included, throws.
  if (rc != 0) throw MbedTlsException("RSA decrypt error", rc);
  out.assign(static_cast<int>(plainLen), plain.buf);
  return true;
}

void RsaPrivateKey::sign(rdr::OutStream& out, rdr::Span message, int digestBits, bool pss) {
  checkLength("RSA signature error");
  Digest digest(message, digestBits);
  plat::MBuf<unsigned char> signature;
  signature.resize(bytes());
  int rc;
  if (pss) {
    mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V21, digest.md);
    rc = mbedtls_rsa_rsassa_pss_sign(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PRIVATE, digest.md,
                                     digest.len, digest.bytes, signature.buf);
  } else {
    mbedtls_rsa_set_padding(impl, MBEDTLS_RSA_PKCS_V15, digest.md);
    rc = mbedtls_rsa_rsassa_pkcs1_v15_sign(impl, mbedtlsRandom, nullptr, MBEDTLS_RSA_PRIVATE,
                                           digest.md, digest.len, digest.bytes, signature.buf);
  }
  if (rc != 0) throw MbedTlsException("RSA signature error", rc);
  // Written with a two-byte length, the form that readVerifyPss and readVerifyPkcs1v15 read back.
  writeBlock(out, signature);
}

void RsaPrivateKey::signPss(rdr::OutStream& out, rdr::Span message, int shaLen) {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  sign(out, message, shaLen, true);
}

void RsaPrivateKey::signPkcs1v15(rdr::OutStream& out, rdr::Span message, int shaLen) {
  PLAT_ASSERT(shaLen == 160 || shaLen == 256 || shaLen == 512);
  sign(out, message, shaLen, false);
}

void RsaPrivateKey::check() const {
  // The library checks the private numbers against each other and against N and E.
  checkMbedTls(mbedtls_rsa_check_privkey(impl), "RSA key invalid");
}

// --- RsaPrivateKey: generation ---------------------------------------------------------------

// The search for one prime of a given size: random odd candidates with their two top bits set,
// stepped by two, each tested with Miller-Rabin rounds one at a time so that the search can
// stop at a deadline and go on later from the same candidate and round.
struct RsaPrivateKey::PrimeSearch {
  // The candidate lives between calls to run, which is what lets a search pause at a deadline and
  // resume.
  PrimeSearch() { mbedtls_mpi_init(&candidate); }
  ~PrimeSearch() { mbedtls_mpi_free(&candidate); }
  PrimeSearch(const PrimeSearch&) = delete;
  PrimeSearch& operator=(const PrimeSearch&) = delete;

  // bits is 0 when no search is under way: start sets it and stop clears it.
  bool active() const { return bits != 0; }
  void stop() { bits = 0; }

  void start(int nbits) {
    bits = nbits;
    roundsPassed = 0;
    checkLib(mbedtls_mpi_fill_random(&candidate, (nbits + 7) / 8, mbedtlsRandom, nullptr));
    int have = static_cast<int>(mbedtls_mpi_bitlen(&candidate));
    // A draw longer than nbits is shifted by the excess plus one: 1024 bits drawn for 1023 shift
    // by 2 to at most 1022, and bit 1022 is then set.
    if (have > nbits) checkLib(mbedtls_mpi_shift_r(&candidate, have - nbits + 1));
    // Two top bits make the product of two such primes exactly as long as the sum of their
    // lengths, so no pair is thrown away for a short modulus.
    checkLib(mbedtls_mpi_set_bit(&candidate, nbits - 1, 1));
    checkLib(mbedtls_mpi_set_bit(&candidate, nbits - 2, 1));
    // Bit 0 makes the candidate odd, so stepping by two stays on odd numbers.
    checkLib(mbedtls_mpi_set_bit(&candidate, 0, 1));
  }

  // True when the candidate is prime; false when the deadline passed first.
  bool run(int64_t deadline) {
    for (;;) {
      bool passed = false;
      // The deadline is checked before each round, so a slice overruns it by one round at most.
      plat::monotonicNow(deadline, &passed);
      if (passed) return false;
      int rc = mbedtls_mpi_is_prime_ext(&candidate, 1, mbedtlsRandom, nullptr);
      if (rc == 0) {
        if (++roundsPassed == kPrimeRounds) return true;
        continue;
      }
      // NOT_ACCEPTABLE means composite; any other nonzero code goes to checkLib.
      if (rc != MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) checkLib(rc);
      // A new candidate must pass every round afresh.
      roundsPassed = 0;
      checkLib(mbedtls_mpi_add_int(&candidate, &candidate, 2));
      // Ran past the size (only from a start just below the top): start afresh.
      if (static_cast<int>(mbedtls_mpi_bitlen(&candidate)) > bits) start(bits);
    }
  }

  mbedtls_mpi candidate;
  int bits = 0;
  int roundsPassed = 0;
};

void RsaPrivateKey::generate(RsaPublicKeyReady* cb, bool onLoop) {
  vlog.info("Generating RSA private key");
  // One generation at a time, and a callback is required.
  PLAT_ASSERT(!generateCb && cb);
  generateCb = cb;
  clear();
  // runStep keeps generating until bits() equals this target.
  generateBits = plat::params::rsaModulusBits.getValue();
  try {
    // E is set before any prime is drawn, since generateStep tests the primes against it.
    checkLib(mbedtls_mpi_lset(&impl->E, kPublicExponent));
  } catch (...) {
    endGeneration();
    throw;
  }
  if (onLoop) {
    // With onLoop each timer callback runs one slice; otherwise slices run here until done,
    // blocking the caller.
    timer.start(0);
    return;
  }
  while (!runStep()) {
  }
}

void RsaPrivateKey::endGeneration() {
  // Clearing generateCb lets a new generate call pass its assertion.
  timer.stop();
  generateBits = 0;
  generateCb = nullptr;
  search.reset();
}

bool RsaPrivateKey::timerFired(plat::Timer*) {
  // After runStep has completed, the callback may have destroyed this key.
  return !runStep();
}

bool RsaPrivateKey::runStep() {
  try {
    if (bits() != generateBits) {
      // False means the slice ran out; P and the search state are kept for the next step.
      if (!generateStep(generateBits, plat::monotonicNow() + kSliceTicks)) return false;
      PLAT_ASSERT(bits() == generateBits);
    }
  } catch (...) {
    // On failure the half-made key is cleared with the generation state.
    endGeneration();
    clear();
    throw;
  }
  // The callback is taken out and the state reset before the call, since the callback may destroy
  // this key or start another generation.
  RsaPublicKeyReady* cb = generateCb;
  endGeneration();
  cb->publicKeyReady(this);
  return true;
}

bool RsaPrivateKey::generateStep(int nbits, int64_t deadline) {
  mbedtls_rsa_context* k = impl;
  if (!search) search = std::make_unique<PrimeSearch>();
  if (isZero(k->P)) {
    // P takes the larger half of an odd length: 2049 bits gives P 1025 and Q 1024, while 2048
    // gives 1024 each.
    if (!search->active()) search->start((nbits + 1) / 2);
    if (!search->run(deadline)) return false;
    checkLib(mbedtls_mpi_copy(&k->P, &search->candidate));
    search->stop();
  }
  // Recomputed for each Q, so they need not outlive a paused step.
  Mpi p1, q1, phi, gcd;
  for (;;) {
    // A search paused on the previous step resumes here with the same candidate and round count.
    if (!search->active()) search->start(nbits / 2);
    if (!search->run(deadline)) return false;
    checkLib(mbedtls_mpi_copy(&k->Q, &search->candidate));
    search->stop();
    int order = mbedtls_mpi_cmp_mpi(&k->P, &k->Q);
    if (order == 0) continue;
    // Equal primes draw a new Q; otherwise P is kept the larger of the two.
    if (order < 0) mbedtls_mpi_swap(&k->P, &k->Q);
    checkLib(mbedtls_mpi_mul_mpi(&k->N, &k->P, &k->Q));
    // A product of any other length draws a new Q.
    if (static_cast<int>(mbedtls_mpi_bitlen(&k->N)) != nbits) continue;
    checkLib(mbedtls_mpi_sub_int(&p1.v, &k->P, 1));
    checkLib(mbedtls_mpi_sub_int(&q1.v, &k->Q, 1));
    checkLib(mbedtls_mpi_mul_mpi(&phi.v, &p1.v, &q1.v));
    checkLib(mbedtls_mpi_gcd(&gcd.v, &k->E, &phi.v));
    // D exists only if E is coprime with (P-1)(Q-1); otherwise a new Q is drawn.
    if (mbedtls_mpi_cmp_int(&gcd.v, 1) == 0) break;
  }
  // D = E^-1 mod phi, then the CRT values D mod (P-1), D mod (Q-1) and Q^-1 mod P.
  checkLib(mbedtls_mpi_inv_mod(&k->D, &k->E, &phi.v));
  checkLib(mbedtls_mpi_mod_mpi(&k->DP, &k->D, &p1.v));
  checkLib(mbedtls_mpi_mod_mpi(&k->DQ, &k->D, &q1.v));
  checkLib(mbedtls_mpi_inv_mod(&k->QP, &k->Q, &k->P));
  // Modulus length in bytes, e.g. 256 for 2048 bits.
  k->len = static_cast<size_t>((nbits + 7) / 8);
  return true;
}

}  // namespace crypto
