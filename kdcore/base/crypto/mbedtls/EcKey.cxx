/*
 * Wraps an mbedtls curve group with a private scalar d and a public point Q, the curve chosen by
 * its index in kCurves. Montgomery curves serve key agreement and the others ECDSA; requireNist
 * and the check in computeSharedSecret keep each operation to its kind. Keys are generated, read
 * or derived from a seed; the loaders call clear first and again on failure, so a failed load
 * leaves an empty key. Reads set the input checkpoint only after a value has been accepted.
 */
#include <crypto/EcKey.h>

#include <crypto/MbedTlsException.h>
#include <crypto/RandomStream.h>
#include <crypto/Sha.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include <algorithm>
#include <cstring>

#include "Mpi.h"

namespace crypto {

namespace {

struct CurveInfo {
  const char* name;
  mbedtls_ecp_group_id id;
};

constexpr CurveInfo kCurves[] = {
    {"Curve25519", MBEDTLS_ECP_DP_CURVE25519}, {"Curve448", MBEDTLS_ECP_DP_CURVE448},
    {"P224", MBEDTLS_ECP_DP_SECP224R1},        {"P256", MBEDTLS_ECP_DP_SECP256R1},
    {"P384", MBEDTLS_ECP_DP_SECP384R1},        {"P521", MBEDTLS_ECP_DP_SECP521R1},
};
constexpr int kNumCurves = sizeof kCurves / sizeof kCurves[0];

// Room for the longest uncompressed point (P-521: 1 + 2 x 66) and the longest r || s.
constexpr int kMaxPointLen = 133;

// A stack buffer for secret bytes, wiped when it goes.
template <int N>
struct SecretBytes {
  // Wiping in the destructor also covers the paths that throw.
  ~SecretBytes() { plat::secureZero(bytes, sizeof bytes); }
  uint8_t bytes[N];
};

// The digest ECDSA signs; SHA-1 is refused (a fatal assertion of Sha).
struct Digest {
  // len is the digest size in bytes (256 bits give 32); bytes has room for the largest, 64.
  Digest(rdr::Span message, int bits) : len(bits / 8) {
    Sha sha(bits);
    sha.update(message);
    sha.finish(bytes, sizeof bytes);
  }
  int len;
  uint8_t bytes[64];
};

}  // namespace

struct EcKey::Impl {
  explicit Impl(int curve) : curve(curve) {
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&Q);
  }
  ~Impl() {
    mbedtls_ecp_point_free(&Q);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&group);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int curve;
  mbedtls_ecp_group group;
  mbedtls_mpi d;        // private scalar, 0 when absent
  mbedtls_ecp_point Q;  // public point, empty when absent
};

EcKey::EcKey(int curve) : impl(std::make_unique<Impl>(curve)) {
  mbedtls_ecp_group_id id =
      curve >= 0 && curve < kNumCurves ? kCurves[curve].id : MBEDTLS_ECP_DP_NONE;
  checkMbedTls(mbedtls_ecp_group_load(&impl->group, id), "mbedtls_ecp_group_load");
}

EcKey::~EcKey() = default;

void EcKey::clear() {
  // Freeing and re-initialising releases memory and returns d to 0 and Q to empty, the absent
  // state.
  mbedtls_ecp_point_free(&impl->Q);
  mbedtls_ecp_point_init(&impl->Q);
  mbedtls_mpi_free(&impl->d);
  mbedtls_mpi_init(&impl->d);
}

int EcKey::curve() const {
  return impl->curve;
}

bool EcKey::isMontgomery() const {
  return mbedtls_ecp_get_type(&impl->group) == MBEDTLS_ECP_TYPE_MONTGOMERY;
}

void EcKey::requireNist() const {
  if (isMontgomery()) throw plat::Exception("Operation not supported for key type");
}

int EcKey::keyBytes() const {
  // The size of the field prime: 32 bytes for P256 and Curve25519, 56 for Curve448, 66 for P521.
  return static_cast<int>(mbedtls_mpi_size(&impl->group.P));
}

bool EcKey::equals(const EcKey& other) const {
  // Only the curve and the public point are compared; private scalars are not.
  if (impl->curve != other.impl->curve) return false;
  // A Montgomery point is its u coordinate alone.
  if (isMontgomery())
    return mbedtls_mpi_cmp_mpi(&impl->Q.X, &other.impl->Q.X) == 0 &&
           mbedtls_mpi_cmp_mpi(&impl->Q.Z, &other.impl->Q.Z) == 0;
  return mbedtls_ecp_point_cmp(&impl->Q, &other.impl->Q) == 0;
}

plat::DString EcKey::describe() const {
  const char* name =
      impl->curve >= 0 && impl->curve < kNumCurves ? kCurves[impl->curve].name : "unknown";
  return plat::DString("EC key with curve %s", name);
}

void EcKey::generate() {
  // Any old key is dropped before a new pair is drawn with mbedtlsRandom.
  clear();
  checkMbedTls(mbedtls_ecp_gen_keypair(&impl->group, &impl->d, &impl->Q, mbedtlsRandom, nullptr),
               "mbedtls_ecp_gen_keypair");
}

void EcKey::getPublicKey(EcKey* pubKey) const {
  PLAT_ASSERT(pubKey->impl->curve == impl->curve);
  // Only Q is copied, so pubKey's scalar stays 0.
  pubKey->clear();
  checkMbedTls(mbedtls_ecp_copy(&pubKey->impl->Q, &impl->Q), "mbedtls_ecp_copy");
}

void EcKey::writePublicKey(rdr::OutStream& out) const {
  uint8_t point[256];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&impl->group, &impl->Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                           &len, point, sizeof point);
  if (isMontgomery()) {
    // The library writes a Montgomery u least significant byte first, as RFC 7748 does.
    PLAT_ASSERT(!ret);
  } else {
    PLAT_ASSERT(!ret && len <= 256);
    // NIST keys start with kNistMagic, Montgomery keys have only the length byte and u;
    // readPublicKey picks the format by its own curve. For P256 this is the magic, 65, then 65
    // bytes.
    out.writeU32(kNistMagic);
  }
  out.writeU8(static_cast<uint8_t>(len));
  out.writeBytes(point, static_cast<int>(len));
}

bool EcKey::readPublicKey(rdr::InStream& in, plat::MBuf<unsigned char>* received) {
  clear();
  uint8_t point[kMaxPointLen];
  int len;
  int ret;
  if (isMontgomery()) {
    len = in.readU8();
    // The u value must have exactly the field size, 32 bytes for Curve25519.
    if (len != keyBytes()) throw plat::Exception("Bad length");
    in.readBytes(point, len);
    // received gets the length byte and the u bytes as they arrived; NIST keys leave it untouched.
    if (received) {
      received->resize(len + 1);
      received->buf[0] = static_cast<uint8_t>(len);
      memcpy(received->buf + 1, point, len);
    }
    // Reads u least significant byte first and, for X25519, ignores its top bit as RFC 7748
    // requires.
    ret = mbedtls_ecp_point_read_binary(&impl->group, &impl->Q, point, len);
    if (ret != 0) {
      clear();
      throw MbedTlsException("Error reading public value", ret);
    }
  } else {
    uint32_t magic = in.readU32();
    len = in.readU8();
    // Only length 1 or an uncompressed point of 2 * keyBytes + 1 bytes passes (65 for P256); the
    // 33-byte compressed form of P256 is refused.
    if (magic != kNistMagic || (len != 1 && len != 2 * keyBytes() + 1))
      throw plat::Exception("Invalid public key");
    in.readBytes(point, len);
    ret = mbedtls_ecp_point_read_binary(&impl->group, &impl->Q, point, len);
    // A decoded point must also pass the library's public key check before it is kept.
    if (ret == 0) ret = mbedtls_ecp_check_pubkey(&impl->group, &impl->Q);
    if (ret != 0) {
      clear();
      throw MbedTlsException("Invalid public key", ret);
    }
  }
  // The input is committed only once the key is accepted.
  in.setCheckpoint();
  return true;
}

void EcKey::writePrivateKey(rdr::OutStream& out) const {
  SecretBytes<kMaxPrivateLen> scalar;
  // The scalar is written at its minimal length, so the U16 length may be below keyBytes.
  size_t len = mbedtls_mpi_size(&impl->d);
  int ret = len <= sizeof scalar.bytes ? mbedtls_mpi_write_binary(&impl->d, scalar.bytes, len)
                                       : MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL;
  PLAT_ASSERT(!ret);
  out.writeU16(static_cast<uint16_t>(len));
  out.writeBytes(scalar.bytes, static_cast<int>(len));
}

bool EcKey::readPrivateKey(rdr::InStream& in) {
  clear();
  int len = in.readU16();
  if (len > kMaxPrivateLen) throw plat::Exception("Invalid private key");
  SecretBytes<kMaxPrivateLen> scalar;
  in.readBytes(scalar.bytes, len);
  int ret = mbedtls_mpi_read_binary(&impl->d, scalar.bytes, len);
  // After the range check, Q is recomputed as d times the generator, so a successful load always
  // has its public point.
  if (ret == 0) ret = mbedtls_ecp_check_privkey(&impl->group, &impl->d);
  if (ret == 0)
    ret = mbedtls_ecp_mul(&impl->group, &impl->Q, &impl->d, &impl->group.G, mbedtlsRandom, nullptr);
  if (ret != 0) {
    clear();
    throw MbedTlsException("Invalid private key", ret);
  }
  in.setCheckpoint();
  return true;
}

void EcKey::computeSharedSecret(plat::SecretBytes& out, const EcKey& peerKey) const {
  PLAT_ASSERT(peerKey.impl->curve == impl->curve);
  // peerKey must share the curve.
  if (!isMontgomery()) throw plat::Exception("Operation not supported for key type");
  const int len = keyBytes();
  SecretBytes<56> secret;
  Mpi z;
  int ret = mbedtls_ecdh_compute_shared(&impl->group, &z.v, &peerKey.impl->Q, &impl->d,
                                        mbedtlsRandom, nullptr);
  // z is written big-endian at the field size and reversed into the little-endian string of RFC
  // 7748; secret holds up to 56 bytes, the Curve448 size.
  if (ret == 0) ret = mbedtls_mpi_write_binary(&z.v, secret.bytes, len);
  if (ret != 0) throw MbedTlsException("Error generating secret key", ret);
  std::reverse(secret.bytes, secret.bytes + len);
  out.assign(len, secret.bytes);
}

void EcKey::sign(rdr::OutStream& out, rdr::Span message, int digestBits) const {
  requireNist();
  Digest digest(message, digestBits);
  Mpi r, s;
  // The nonce comes from HMAC-SHA-256 (RFC 6979) whatever the digest.
  checkMbedTls(mbedtls_ecdsa_sign_det_ext(&impl->group, &r.v, &s.v, &impl->d, digest.bytes,
                                          digest.len, MBEDTLS_MD_SHA256, mbedtlsRandom, nullptr),
               "mbedtls_ecdsa_sign_det_ext");
  // r and s get the same width f, the larger of their sizes, padded with leading zeros: r of 31
  // bytes and s of 32 give f 32, a U16 64 and 64 bytes.
  const size_t f = std::max(mbedtls_mpi_size(&r.v), mbedtls_mpi_size(&s.v));
  uint8_t rs[2 * kMaxPrivateLen];
  int ret = f <= kMaxPrivateLen ? mbedtls_mpi_write_binary(&r.v, rs, f)
                                : MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL;
  if (ret == 0) ret = mbedtls_mpi_write_binary(&s.v, rs + f, f);
  PLAT_ASSERT(!ret);
  out.writeU16(static_cast<uint16_t>(2 * f));
  out.writeBytes(rs, static_cast<int>(2 * f));
}

bool EcKey::verify(rdr::InStream& in, rdr::Span message, int digestBits) const {
  requireNist();
  const int len = in.readU16();
  const int orderBytes = static_cast<int>(mbedtls_mpi_size(&impl->group.N));
  // The signature must split into two equal, nonempty halves no longer than the group order.
  if (len == 0 || len % 2 != 0 || len / 2 > orderBytes)
    throw plat::Exception("Invalid signature length");
  uint8_t rs[2 * kMaxPrivateLen];
  in.readBytes(rs, len);
  Mpi r, s;
  int ret = mbedtls_mpi_read_binary(&r.v, rs, len / 2);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&s.v, rs + len / 2, len / 2);
  Digest digest(message, digestBits);
  if (ret == 0)
    ret = mbedtls_ecdsa_verify(&impl->group, digest.bytes, digest.len, &impl->Q, &r.v, &s.v);
  // A bad signature throws rather than returning false; the input is committed only after success.
  if (ret != 0) throw MbedTlsException("Invalid signature", ret);
  in.setCheckpoint();
  return true;
}

void EcKey::setFromNcwSeed(rdr::Span seed, bool shiftSeed) {
  mbedtls_ecp_group& grp = impl->group;
  PLAT_ASSERT(grp.nbits == 254);
  PLAT_ASSERT(seed.length == keyBytes());
  PLAT_ASSERT(mbedtls_ecp_get_type(&grp) == MBEDTLS_ECP_TYPE_MONTGOMERY);
  clear();
  mbedtls_mpi& d = impl->d;
  // The seed is read big-endian. With shiftSeed it is halved and bit 254 set; otherwise a value of
  // 256 bits is shifted down to 255 bits and a shorter one gets bit 254 set, so bit 254 is always
  // the top bit.
  int ret = mbedtls_mpi_read_binary(&d, seed.data, seed.length);
  if (ret == 0 && shiftSeed) {
    ret = mbedtls_mpi_shift_r(&d, 1);
    if (ret == 0) ret = mbedtls_mpi_set_bit(&d, 254, 1);
  } else if (ret == 0) {
    size_t have = mbedtls_mpi_bitlen(&d);
    ret = have >= 256 ? mbedtls_mpi_shift_r(&d, have - 255) : mbedtls_mpi_set_bit(&d, 254, 1);
  }
  // Clearing bits 0 to 2 makes d a multiple of 8: a low byte 0x2f becomes 0x28.
  for (int bit = 0; bit < 3 && ret == 0; ++bit)
    ret = mbedtls_mpi_set_bit(&d, bit, 0);
  if (ret != 0) {
    clear();
    throw MbedTlsException("setFromNcwSeed", ret);
  }
  // Q is d times the generator; a failure here also leaves the key empty.
  ret = mbedtls_ecp_mul(&grp, &impl->Q, &d, &grp.G, mbedtlsRandom, nullptr);
  if (ret != 0) {
    clear();
    throw MbedTlsException("mbedtls_ecp_mul", ret);
  }
}

void EcKey::writePublicPoint(rdr::OutStream& out) const {
  // Writes the bare uncompressed point, without magic or length, for NIST curves only.
  PLAT_ASSERT(impl->curve != Curve25519 && impl->curve != Curve448);
  uint8_t point[kMaxPointLen];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&impl->group, &impl->Q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                           &len, point, sizeof point);
  PLAT_ASSERT(!ret);
  out.writeBytes(point, static_cast<int>(len));
}

}  // namespace crypto
