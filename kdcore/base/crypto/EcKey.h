// Elliptic-curve keys over mbed TLS: X25519 and X448 key agreement (RFC 7748), deterministic
// ECDSA (RFC 6979) on the NIST curves, and the system's wire forms of keys and signatures.
//
// Wire forms (big-endian counts):
//   public key, Montgomery: U8 L (32 or 56), then u in L bytes, least significant first
//   public key, NIST:       U32 0xFFFECD5A, U8 L, then the uncompressed SEC 1 point in L bytes
//   private key:            U16 n (at most 66), then d in n bytes, big-endian
//   signature, NIST:        U16 2f, then r and s in f bytes each, f the longer one's length
//   shared secret:          32 or 56 bytes, least significant first

#pragma once

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <rdr/Span.h>

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class EcKey {
 public:
  // Curve indices, as stored and passed to the constructor.
  enum Curve { Curve25519 = 0, Curve448 = 1, P224 = 2, P256 = 3, P384 = 4, P521 = 5 };
  static constexpr uint32_t kNistMagic = 0xFFFECD5A;
  static constexpr int kMaxPrivateLen = 66;

  // Loads the curve ("mbedtls_ecp_group_load" on failure).
  explicit EcKey(int curve);
  ~EcKey();
  EcKey(const EcKey&) = delete;
  EcKey& operator=(const EcKey&) = delete;

  // Drops the public point and the private scalar; the curve stays.
  void clear();
  int curve() const;
  // Same curve and equal public points.
  bool equals(const EcKey& other) const;
  // "EC key with curve %s".
  plat::DString describe() const;
  // Bytes of a coordinate (and of a Montgomery public value or shared secret).
  int keyBytes() const;

  // A fresh key pair.
  void generate();
  // Copies this key's public point into pubKey, which must be on the same curve.
  void getPublicKey(EcKey* pubKey) const;

  void writePublicKey(rdr::OutStream& out) const;
  // Reads with the stream's waiting reads and answers true. For a Montgomery curve, received
  // gets the length byte and the value as they arrived, for the caller to hash.
  bool readPublicKey(rdr::InStream& in, plat::MBuf<unsigned char>* received = nullptr);
  void writePrivateKey(rdr::OutStream& out) const;
  bool readPrivateKey(rdr::InStream& in);

  // X25519 / X448 with the peer's public value; NIST curves: "Operation not supported for key
  // type".
  void computeSharedSecret(plat::SecretBytes& out, const EcKey& peerKey) const;

  // Deterministic ECDSA over the digest of the given size (224 to 512), NIST curves only.
  void sign(rdr::OutStream& out, rdr::Span message, int digestBits) const;
  // Reads a signature and checks it; true, or throws "Invalid signature".
  bool verify(rdr::InStream& in, rdr::Span message, int digestBits) const;

  // A Curve25519 key from a 32-byte seed.
  void setFromNcwSeed(rdr::Span seed, bool shiftSeed);

  // The uncompressed SEC 1 point (up to 133 bytes), NIST curves only.
  void writePublicPoint(rdr::OutStream& out) const;

 private:
  struct Impl;
  bool isMontgomery() const;
  void requireNist() const;

  std::unique_ptr<Impl> impl;
};

}  // namespace crypto
