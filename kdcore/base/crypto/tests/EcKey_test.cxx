/*
 * Tests EcKey on the Montgomery curves (X25519, X448) and the NIST P curves. It checks RFC 7748
 * and RFC 6979 known answers, the byte forms of keys and signatures, refusal of malformed input
 * with exact error texts, and interoperation with python3-cryptography. Keys move through rdr
 * streams: readInto feeds a byte string to a read call and demands that it succeed and consume
 * everything, while written captures what a write call produces. The forms seen here are as
 * follows. A Montgomery public key is a one-byte length plus the raw value. A P-curve public key
 * is a four-byte prefix, a length byte and the point. Private scalars and r || s signatures each
 * sit behind a two-byte big-endian length.
 */
#include <crypto/EcKey.h>
#include <crypto/MbedTlsException.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/tests/Peer.h>
#include "Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace crypto {
namespace {

using test::errorOf;
using test::hex;
using test::span;
using test::unhex;
using test::written;

// rfind starting at 0 can only match at position 0, so later occurrences don't count.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// Reads a key form into key from bytes.
template <typename Read>
void readInto(const std::string& wire, Read read) {
  // The read must return true and leave no byte unread, so a form longer than the key expects
  // fails here.
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  EXPECT_TRUE(read(in));
  EXPECT_EQ(in.nUnread(), 0);
}

// The private key form of an RFC 7748 scalar: clamped, as a big-endian number.
std::string clampedScalar(int curve, const std::string& scalarHex) {
  // Applies RFC 7748 clamping. X25519 clears the three low bits of the first byte, clears the top
  // bit of byte 31 and sets the bit below it. X448 clears the two low bits and sets the top bit of
  // byte 55.
  std::string k = unhex(scalarHex);
  if (curve == EcKey::Curve25519) {
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
  } else {
    k[0] &= 252;
    k[55] |= 128;
  }
  // The private form is big-endian behind a two-byte length, so the little-endian scalar is
  // reversed. For X25519 the prefix is 00 20, which is 32.
  return std::string{0, char(k.size())} + reversed(k);
}

// X25519 / X448 of RFC 7748: scalar and u in its little-endian byte strings.
std::string rfc7748(int curve, const std::string& scalar, const std::string& u) {
  EcKey mine(curve), peer(curve);
  readInto(clampedScalar(curve, hex(scalar)), [&](auto& in) { return mine.readPrivateKey(in); });
  // The public form is a one-byte length followed by u, kept in little-endian order.
  readInto(std::string(1, char(u.size())) + u, [&](auto& in) { return peer.readPublicKey(in); });
  plat::SecretBytes secret;
  // The secret's bytes are returned as they are, for comparison with the RFC's little-endian
  // output strings.
  mine.computeSharedSecret(secret, peer);
  return std::string(reinterpret_cast<const char*>(secret.buf), secret.size);
}

TEST(EcKey, Rfc7748KnownAnswers) {
  struct {
    int curve;
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      {EcKey::Curve25519, "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // u has its top bit set, which X25519 ignores.
      {EcKey::Curve25519, "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {EcKey::Curve448,
       "3d262fddf9ec8e88495266fea19a34d28882acef045104d0d1aae121700a779c984c24f8cdd78fbff44943eba36"
       "8f54b29259a4f1c600ad3",
       "06fce640fa3487bfda5f6cf2d5263f8aad88334cbd07437f020f08f9814dc031ddbdc38c19c6da2583fa5429db9"
       "4ada18aa7a7fb4ef8a086",
       "ce3e4ff95a60dc6697da1db1d85e6afbdf79b50a2412d7546d5f239fe14fbaadeb445fc66a01b0779d982239611"
       "11e21766282f73dd96b6f"},
  };
  for (auto& c : cases)
    EXPECT_EQ(hex(rfc7748(c.curve, unhex(c.scalar), unhex(c.u))), c.out);
}

// k = X25519(k, u), u = old k, starting from the base point, as RFC 7748 iterates it.
TEST(EcKey, Rfc7748Iterations) {
  struct {
    int curve;
    int iterations;
    const char* out;
  } cases[] = {
      {EcKey::Curve25519, 1, "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
      {EcKey::Curve448, 1,
       "3f482c8a9f19b01e6c46ee9711d9dc14fd4bf67af30765c2ae2b846a4d23a8cd0db897086239492caf350b51f83"
       "3868b9bc2b3bca9cf4113"},
  };
  for (auto& c : cases) {
    // Scalar and u are 32 bytes wide for X25519 and 56 for X448.
    const size_t len = c.curve == EcKey::Curve25519 ? 32 : 56;
    std::string k(len, '\0');
    // The base point u is 9 on Curve25519 and 5 on Curve448, stored as the first little-endian
    // byte.
    k[0] = c.curve == EcKey::Curve25519 ? 9 : 5;
    std::string u = k;
    for (int i = 0; i < c.iterations; ++i) {
      std::string next = rfc7748(c.curve, k, u);
      // u takes the old k before k is replaced, as the iteration requires.
      u = k;
      k = next;
    }
    EXPECT_EQ(hex(k), c.out) << c.iterations;
  }
}

// Deterministic ECDSA, message "sample" with SHA-256 (RFC 6979, A.2.4 to A.2.7).
TEST(EcKey, Rfc6979KnownAnswers) {
  struct {
    int curve;
    const char* x;
    const char* r;
    const char* s;
  } cases[] = {
      {EcKey::P224, "f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1",
       "61aa3da010e8e8406c656bc477a7a7189895e7e840cdfe8ff42307ba",
       "bc814050dab5d23770879494f9e0a680dc1af7161991bde692b10101"},
      {EcKey::P256, "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {EcKey::P384,
       "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d"
       "2edf5",
       "21b13d1e013c7fa1392d03c5f99af8b30c570c6f98d4ea8e354b63a21d3daa33bde1e888e63355d92fa2b3c36d8"
       "fb2cd",
       "f3aa443fb107745bf4bd77cb3891674632068a10ca67e3d45db2266fa7d1feebefdc63eccd1ac42ec0cb8668a4f"
       "a0ab0"},
      {EcKey::P521,
       "00fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d"
       "16fcc1466f6d8fbec67db89ec0c08b0e996b83538",
       "01511bb4d675114fe266fc4372b87682baecc01d3cc62cf2303c92b3526012659d16876e25c7c1e57648f23b735"
       "64d67f61c6f14d527d54972810421e7d87589e1a7",
       "004a171143a83163d6df460aaf61522695f207a58b95c0644d87e52aa1a347916e4f7a72930b1bc06dbe22ce3f5"
       "8264afd23704cbb63b29b931f7de6c9d949a7ecfc"},
  };
  const std::string message = "sample";
  for (auto& c : cases) {
    EcKey key(c.curve);
    std::string d = unhex(c.x);
    // d is used big-endian as the RFC gives it, behind the two-byte length. P-521's d is 66 bytes.
    readInto(std::string{0, char(d.size())} + d, [&](auto& in) { return key.readPrivateKey(in); });
    // RFC 6979 nonces make the signature fixed, so its whole form, the two-byte length and then r
    // || s, is compared byte for byte.
    std::string sig = written([&](auto& out) { key.sign(out, span(message), 256); });
    std::string rs = unhex(c.r) + unhex(c.s);
    EXPECT_EQ(hex(sig), hex(std::string{char(rs.size() >> 8), char(rs.size())} + rs))
        << key.describe().c_str();
    // The signature just made must also verify under the same key.
    readInto(sig, [&](auto& in) { return key.verify(in, span(message), 256); });
  }
}

TEST(EcKey, PublicKeyForms) {
  // header is the hex that the public form starts with, and length is its total size. For the
  // Montgomery curves 33 = 1 + 32 and 57 = 1 + 56, and for P-256 70 = 4 prefix bytes + 1 length
  // byte + a 65-byte point.
  struct {
    int curve;
    const char* name;
    const char* header;
    size_t length;
  } cases[] = {
      {EcKey::Curve25519, "Curve25519", "20", 33}, {EcKey::Curve448, "Curve448", "38", 57},
      {EcKey::P224, "P224", "fffecd5a3904", 62},   {EcKey::P256, "P256", "fffecd5a4104", 70},
      {EcKey::P384, "P384", "fffecd5a6104", 102},  {EcKey::P521, "P521", "fffecd5a8504", 138},
  };
  for (auto& c : cases) {
    EcKey key(c.curve), pub(c.curve), other(c.curve);
    EXPECT_EQ(std::string(key.describe().c_str()), std::string("EC key with curve ") + c.name);
    EXPECT_EQ(key.curve(), c.curve);
    key.generate();
    std::string wire = written([&](auto& out) { key.writePublicKey(out); });
    EXPECT_TRUE(startsWith(hex(wire), c.header)) << hex(wire);
    EXPECT_EQ(wire.size(), c.length);
    plat::MBuf<unsigned char> received;
    // received gets the whole wire form for the Montgomery curves and stays empty for the P
    // curves, as the branch below checks.
    readInto(wire, [&](auto& in) { return pub.readPublicKey(in, &received); });
    EXPECT_TRUE(pub.equals(key));
    // This test relies on the Montgomery curve values being no greater than Curve448.
    if (c.curve <= EcKey::Curve448) {
      EXPECT_EQ(hex(received.buf, received.size), hex(wire));
    } else {
      EXPECT_EQ(received.size, 0);
      // writePublicPoint writes only the point, which is the wire form without its four prefix
      // bytes and its length byte.
      EXPECT_EQ(hex(written([&](auto& out) { key.writePublicPoint(out); })), hex(wire.substr(5)));
    }

    // The private form brings the public point back with it.
    std::string priv = written([&](auto& out) { key.writePrivateKey(out); });
    readInto(priv, [&](auto& in) { return other.readPrivateKey(in); });
    EXPECT_TRUE(other.equals(key));
    // Writing the key that was read back reproduces the same bytes.
    EXPECT_EQ(hex(written([&](auto& out) { other.writePrivateKey(out); })), hex(priv));

    // getPublicKey copies key's public part into other, after which other equals key again.
    key.getPublicKey(&other);
    EXPECT_TRUE(other.equals(key));
    other.generate();
    EXPECT_FALSE(other.equals(key));
    // A cleared key no longer equals the generated one.
    other.clear();
    EXPECT_FALSE(other.equals(key));
  }
  // A curve number outside the supported set makes the constructor throw with the library's
  // group-loading error.
  EXPECT_TRUE(startsWith(errorOf([] { EcKey bad(6); }), "mbedtls_ecp_group_load: "));
}

TEST(EcKey, MontgomeryAgreement) {
  for (int curve : {EcKey::Curve25519, EcKey::Curve448}) {
    EcKey a(curve), b(curve), aPub(curve), bPub(curve);
    a.generate();
    b.generate();
    readInto(written([&](auto& out) { a.writePublicKey(out); }),
             [&](auto& in) { return aPub.readPublicKey(in); });
    readInto(written([&](auto& out) { b.writePublicKey(out); }),
             [&](auto& in) { return bPub.readPublicKey(in); });
    plat::SecretBytes ab, ba;
    // Each side combines its private key with the other's public key, as read back from its wire
    // form. The two secrets must match and be 32 or 56 bytes long.
    a.computeSharedSecret(ab, bPub);
    b.computeSharedSecret(ba, aPub);
    ASSERT_EQ(ab.size, curve == EcKey::Curve25519 ? 32 : 56);
    EXPECT_EQ(hex(ab.buf, ab.size), hex(ba.buf, ba.size));
  }
}

TEST(EcKey, RefusedInput) {
  // Reads fail into the scratch keys; the signers keep their keys for the verifications.
  EcKey x448(EcKey::Curve448), x25519(EcKey::Curve25519), scratch(EcKey::P256);
  EcKey p256(EcKey::P256), other(EcKey::P256);
  p256.generate();
  other.generate();
  std::string point = written([&](auto& out) { p256.writePublicKey(out); });
  std::string offCurve = point;
  // The P-256 public form is 5 header bytes, the 0x04 marker, then x and y of 32 bytes each, so
  // byte 40 lies in y.
  offCurve[40] ^= 1;
  const std::string message = "message";
  std::string sig = written([&](auto& out) { p256.sign(out, span(message), 256); });
  std::string badSig = sig;
  // Byte 10 lies inside r, which starts after the two length bytes.
  badSig[10] ^= 1;

  enum What { Public, Private, Verify };
  // Each case reads wire into key one of three ways and must fail with error. The cases cover a
  // value of the other Montgomery width, a wrong prefix byte, and a length byte one short of the
  // point. They also cover an off-curve point, an empty or all-ones private scalar, and signatures
  // of the wrong length. The rest are a valid signature under another key, a flipped bit, and
  // verification by a Montgomery key.
  struct {
    EcKey* key;
    std::string wire;
    What what;
    const char* error;  // a trailing ": " stands for the library's text
  } cases[] = {
      {&x448, std::string(1, 32) + std::string(32, '\1'), Public, "Bad length"},
      {&x25519, std::string(1, 56) + std::string(56, '\1'), Public, "Bad length"},
      {&scratch, unhex("fffecd5b41") + point.substr(5), Public, "Invalid public key"},
      {&scratch, unhex("fffecd5a40") + point.substr(5, 64), Public, "Invalid public key"},
      {&scratch, offCurve, Public, "Invalid public key: "},
      {&scratch, unhex("fffecd5a0100"), Public, "Invalid public key: "},
      // n = 67 fails before any byte of the scalar is read.
      {&scratch, unhex("0043"), Private, "Invalid private key"},
      {&scratch, unhex("0000"), Private, "Invalid private key: "},
      {&scratch, unhex("0020") + std::string(32, '\xff'), Private, "Invalid private key: "},
      {&p256, unhex("0000"), Verify, "Invalid signature length"},
      {&p256, unhex("0003010203"), Verify, "Invalid signature length"},
      {&p256, unhex("0042") + std::string(66, '\1'), Verify, "Invalid signature length"},
      {&other, sig, Verify, "Invalid signature: "},
      {&p256, badSig, Verify, "Invalid signature: "},
      {&x25519, sig, Verify, "Operation not supported for key type"},
  };
  for (auto& c : cases) {
    rdr::MemInStream in(c.wire.data(), static_cast<int>(c.wire.size()));
    std::string error = errorOf([&] {
      if (c.what == Public)
        c.key->readPublicKey(in);
      else if (c.what == Private)
        c.key->readPrivateKey(in);
      else
        c.key->verify(in, span(message), 256);
    });
    std::string expected = c.error;
    // A trailing space marks a prefix match, and the library's own text must follow, making the
    // message longer.
    if (expected.back() == ' ') {
      EXPECT_TRUE(startsWith(error, expected)) << error << " for " << hex(c.wire);
      EXPECT_GT(error.size(), expected.size());
    } else {
      EXPECT_EQ(error, expected) << hex(c.wire);
    }
  }
  // The signer's own key still verifies.
  readInto(sig, [&](auto& in) { return p256.verify(in, span(message), 256); });

  plat::SecretBytes secret;
  // Agreement is refused for a P-256 key and signing for an X25519 key, both with the same
  // message.
  EXPECT_EQ(errorOf([&] { p256.computeSharedSecret(secret, other); }),
            "Operation not supported for key type");
  EXPECT_EQ(errorOf([&] {
              rdr::MemOutStream out;
              x25519.sign(out, span(message), 256);
            }),
            "Operation not supported for key type");
}

// The signature form is as long as the longer of r and s: a P-256 signature whose r happens to
// have 31 significant bytes still takes 32 bytes each.
TEST(EcKey, ShortSignatureValues) {
  EcKey key(EcKey::P256);
  key.generate();
  // A leading zero byte in r is uncommon, so up to 20000 messages are signed until one appears.
  for (int i = 0; i < 20000; ++i) {
    const std::string message = "message " + std::to_string(i);
    std::string sig = written([&](auto& out) { key.sign(out, span(message), 256); });
    // The two-byte length must account for every byte after it.
    ASSERT_EQ(sig.size(), 2u + (uint8_t(sig[0]) << 8 | uint8_t(sig[1])));
    // 66 = 2 + 2 × 32: r keeps its zero high byte because s has a nonzero one, so both halves take
    // the longer width.
    if (sig.size() == 66 && sig[2] == 0 && sig[34] != 0) {
      // Such a signature must still verify, and the test stops at the first one found.
      readInto(sig, [&](auto& in) { return key.verify(in, span(message), 256); });
      return;
    }
  }
  FAIL() << "no signature with a short r";
}

TEST(EcKey, NcwSeed) {
  struct {
    const char* seed;
    bool shift;
    const char* d;  // the scalar the seed becomes
  } cases[] = {
      // Top bit set: shifted right once, low bits cleared.
      {"8000000000000000000000000000000000000000000000000000000000000007", false,
       "4000000000000000000000000000000000000000000000000000000000000000"},
      // Short: bit 254 set.
      {"00000000000000000000000000000000000000000000000000000000000000ff", false,
       "40000000000000000000000000000000000000000000000000000000000000f8"},
      {"00000000000000000000000000000000000000000000000000000000000000ff", true,
       "4000000000000000000000000000000000000000000000000000000000000078"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true,
       "7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff8"},
  };
  for (auto& c : cases) {
    EcKey key(EcKey::Curve25519), same(EcKey::Curve25519);
    std::string seed = unhex(c.seed);
    // With shift true, the seed moves right one bit before the low three bits are cleared and bit
    // 254 is set. A seed ending in ff therefore ends in f8 without the shift and in 78 with it.
    key.setFromNcwSeed(span(seed), c.shift);
    std::string priv = written([&](auto& out) { key.writePrivateKey(out); });
    // substr(2) drops the two-byte length of the private form, leaving the big-endian scalar.
    EXPECT_EQ(hex(priv.substr(2)), c.d) << c.seed;
    // The public point is d times the base point.
    readInto(priv, [&](auto& in) { return same.readPrivateKey(in); });
    EXPECT_TRUE(same.equals(key));
  }
}

// --- interoperation with python3-cryptography --------------------------------------------------

const char* kPeerScript = R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519, x448
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature, encode_dss_signature)

curves = {'P224': ec.SECP224R1(), 'P256': ec.SECP256R1(), 'P384': ec.SECP384R1(),
          'P521': ec.SECP521R1()}
raw = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == 'ecdsa':  # curve, our d, our point, bits, message, our r||s
        curve, d, point, bits, msg, rs = f[1], int(f[2], 16), f[3], int(f[4]), f[5], f[6]
        h = {256: hashes.SHA256(), 384: hashes.SHA384(), 512: hashes.SHA512()}[bits]
        key = ec.derive_private_key(d, curves[curve])
        pub = key.public_key().public_bytes(serialization.Encoding.X962,
                                            serialization.PublicFormat.UncompressedPoint)
        n = len(rs) // 2
        ec.EllipticCurvePublicKey.from_encoded_point(curves[curve], bytes.fromhex(point)).verify(
            encode_dss_signature(int(rs[:n], 16), int(rs[n:], 16)), bytes.fromhex(msg),
            ec.ECDSA(h))
        mine = ec.generate_private_key(curves[curve])
        r, s = decode_dss_signature(mine.sign(bytes.fromhex(msg), ec.ECDSA(h)))
        size = (mine.curve.key_size + 7) // 8
        mine_pub = mine.public_key().public_bytes(serialization.Encoding.X962,
                                                  serialization.PublicFormat.UncompressedPoint)
        print(pub.hex(), mine_pub.hex(), r.to_bytes(size, 'big').hex() + s.to_bytes(size, 'big').hex())
    else:  # curve, our public value
        mod = x25519 if f[0] == 'x25519' else x448
        cls = mod.X25519PrivateKey if f[0] == 'x25519' else mod.X448PrivateKey
        pcls = mod.X25519PublicKey if f[0] == 'x25519' else mod.X448PublicKey
        mine = cls.generate()
        print(mine.public_key().public_bytes(*raw).hex(),
              mine.exchange(pcls.from_public_bytes(bytes.fromhex(f[1]))).hex())
)";

// Twelve ECDSA cases (four P curves by three hash sizes) and one agreement per Montgomery curve go
// to the Python script as a single request file. Its answers come back one line per request, in
// the same order.
TEST(EcKeyInterop, EcdsaAndAgreementWithPython) {
  struct EcdsaCase {
    int curve;
    const char* name;
    int bits;
    std::unique_ptr<EcKey> key;
    std::string signature;
  };
  std::vector<EcdsaCase> ecdsa;
  for (auto [curve, name] : {std::pair{EcKey::P224, "P224"},
                             {EcKey::P256, "P256"},
                             {EcKey::P384, "P384"},
                             {EcKey::P521, "P521"}}) {
    for (int bits : {256, 384, 512})
      ecdsa.push_back({curve, name, bits, std::make_unique<EcKey>(curve), ""});
  }
  // The message travels as hex, so its spaces can't split a request line.
  const std::string message = "viewer connection " + std::string(40, 'x');
  std::ostringstream requests;
  for (auto& c : ecdsa) {
    c.key->generate();
    std::string priv = written([&](auto& out) { c.key->writePrivateKey(out); });
    std::string sig = written([&](auto& out) { c.key->sign(out, span(message), c.bits); });
    std::string point = written([&](auto& out) { c.key->writePublicPoint(out); });
    // The script gets d as the private form without its length, and r || s as the signature
    // without its length. The script halves r || s, which works because both halves share one
    // width.
    requests << "ecdsa " << c.name << " " << hex(priv.substr(2)) << " " << hex(point) << " "
             << c.bits << " " << hex(message) << " " << hex(sig.substr(2)) << "\n";
  }
  std::vector<std::unique_ptr<EcKey>> agreement;
  for (int curve : {EcKey::Curve25519, EcKey::Curve448}) {
    agreement.push_back(std::make_unique<EcKey>(curve));
    agreement.back()->generate();
    std::string pub = written([&](auto& out) { agreement.back()->writePublicKey(out); });
    // Sends the public value without its one-byte length.
    requests << (curve == EcKey::Curve25519 ? "x25519 " : "x448 ") << hex(pub.substr(1)) << "\n";
  }

  plat::test::TempDir peer;
  peer.write("requests", requests.str());
  std::vector<std::string> answers =
      plat::test::lines(plat::test::python(kPeerScript, "", "requests", peer.path()));
  // ECDSA answers come first, then the agreement answers, matching the request order.
  ASSERT_EQ(answers.size(), ecdsa.size() + agreement.size());

  for (size_t i = 0; i < ecdsa.size(); ++i) {
    auto& c = ecdsa[i];
    std::istringstream fields(answers[i]);
    std::string ourPoint, theirPoint, theirSig;
    fields >> ourPoint >> theirPoint >> theirSig;
    // Python derives the point from our d, so a match ties our private form to our public point.
    EXPECT_EQ(ourPoint, hex(written([&](auto& out) { c.key->writePublicPoint(out); })));
    // Python's signature, r || s, on the key it made.
    EcKey theirs(c.curve);
    std::string point = unhex(theirPoint);
    // Python's uncompressed point gets the same four-byte prefix and a length byte, making it our
    // P-curve public form.
    readInto(unhex("fffecd5a") + std::string(1, char(point.size())) + point,
             [&](auto& in) { return theirs.readPublicKey(in); });
    std::string rs = unhex(theirSig);
    // Python pads r and s to the field size, so prepending the two-byte length is all it takes to
    // reach our signature form.
    std::string block = std::string{char(rs.size() >> 8), char(rs.size())} + rs;
    readInto(block, [&](auto& in) { return theirs.verify(in, span(message), c.bits); });
    // Appending '.' to the message must turn the same signature into a library-reported failure.
    EXPECT_TRUE(startsWith(errorOf([&] {
                             rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
                             theirs.verify(in, span(message + "."), c.bits);
                           }),
                           "Invalid signature: "));
  }
  for (size_t i = 0; i < agreement.size(); ++i) {
    std::istringstream fields(answers[ecdsa.size() + i]);
    std::string theirPublic, theirSecret;
    fields >> theirPublic >> theirSecret;
    EcKey theirs(agreement[i]->curve());
    std::string value = unhex(theirPublic);
    // A one-byte length in front of Python's raw value gives the Montgomery public form.
    readInto(std::string(1, char(value.size())) + value,
             [&](auto& in) { return theirs.readPublicKey(in); });
    plat::SecretBytes secret;
    agreement[i]->computeSharedSecret(secret, theirs);
    // Python printed the secret it got from our public value, and ours, from our private key and
    // its public value, must equal it.
    EXPECT_EQ(hex(secret.buf, secret.size), theirSecret);
  }
}

}  // namespace
}  // namespace crypto
