/*
 * Checks the SHA-1/SHA-2 digests, HMAC, HKDF, the key fingerprint and the mbedTLS exception
 * messages against published vectors. It also checks them against Python's hashlib, hmac and
 * cryptography packages, run as a peer. Random inputs come from fixed seeds and are written as
 * text lines for the Python script. Each answer line is then compared with the C++ result at the
 * same index. The Sha and Hmac tests also cover reset, feeding data in pieces, and carrying a
 * half-finished state into a fresh object through serializeOut and serializeIn.
 */
#include <crypto/Hmac.h>
#include <crypto/KeyFingerprint.h>
#include <crypto/MbedTlsException.h>
#include <crypto/Sha.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/tests/Peer.h>

#include "Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crypto {
namespace {

using test::hex;
using test::span;
using test::unhex;

// The second constructor argument permits SHA-1, which the death test below shows is otherwise
// fatal. The 64-byte buffer fits the largest digest, SHA-512, and only the first bits/8 bytes are
// hexed, for example 20 for SHA-1.
std::string digest(int bits, const std::string& data) {
  Sha sha(bits, true);
  sha.update(span(data));
  uint8_t out[64];
  sha.finish(out, sizeof(out));
  return hex(out, bits / 8);
}

// Works like digest, but for an HMAC keyed with key. The key may be empty or longer than the hash
// block.
std::string mac(int bits, const std::string& key, const std::string& data) {
  Hmac h(bits, span(key));
  h.update(span(data));
  uint8_t out[64];
  h.finish(out, sizeof(out));
  return hex(out, bits / 8);
}

const std::string kAbc = "abc";
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
    "qrsmnopqrstnopqrstu";

// FIPS 180-4 examples.
TEST(Sha, KnownAnswers) {
  struct {
    int bits;
    const std::string& data;
    const char* expected;
  } cases[] = {
      {160, kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {160, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {224, kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {224, k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {256, kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {384, kAbc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134"
       "c825a7"},
      {384, k896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91"
       "746039"},
      {512, kAbc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {512, k896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4"
       "b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  // The failure message names both the size and the input, because each input is shared by several
  // sizes.
  for (const auto& c : cases)
    EXPECT_EQ(digest(c.bits, c.data), c.expected) << c.bits << " " << c.data;
}

// Random lengths around the block boundaries, fed in uneven pieces, against Python's hashlib.
TEST(Sha, AgreesWithPythonInPieces) {
  std::mt19937 rng(7);
  std::vector<std::string> lines, inputs;
  const int sizes[] = {160, 224, 256, 384, 512};
  // For the 64-byte-block hashes (SHA-1 to SHA-256), 55 and 56 bytes straddle the point where
  // padding spills into a second block. 111 and 112 do the same for the 128-byte blocks of SHA-384
  // and SHA-512, and 0 checks the empty message.
  for (int len : {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4097}) {
    for (int bits : sizes) {
      inputs.push_back(test::randomBytes(rng, len));
      lines.push_back(std::to_string(bits) + " " + hex(inputs.back()));
    }
  }
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, hashlib\n"
      "names = {'160': 'sha1', '224': 'sha224', '256': 'sha256', '384': 'sha384', '512': "
      "'sha512'}\n"
      "for line in sys.stdin:\n"
      "    bits, data = (line.split() + [''])[:2]\n"
      "    print(hashlib.new(names[bits], bytes.fromhex(data)).hexdigest())\n",
      lines);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // stoi stops at the space, so it recovers the size from the start of the line.
    int bits = std::stoi(lines[i]);
    Sha sha(bits, true);
    for (size_t pos = 0; pos < inputs[i].size();) {
      // Pieces of 1 to 70 bytes, cut short at the end of the input, make updates cross block
      // boundaries at varying offsets. The generator continues from where the inputs left it, so
      // the pieces are reproducible.
      size_t n = std::min<size_t>(1 + rng() % 70, inputs[i].size() - pos);
      sha.update(inputs[i].data() + pos, static_cast<int>(n));
      pos += n;
    }
    plat::MBuf<unsigned char> out;
    // This overload sizes the output buffer itself, which the next assertion checks against
    // bits/8.
    sha.finish(out);
    ASSERT_EQ(out.size, bits / 8);
    EXPECT_EQ(hex(out.buf, out.size), expected[i]) << lines[i].substr(0, 40);
  }
}

TEST(Sha, ResetStartsOver) {
  Sha sha(256);
  sha.update("junk", 4);
  // After reset, the earlier bytes must not show up in the result.
  sha.reset();
  sha.update(span(kAbc));
  uint8_t out[32];
  sha.finish(out, sizeof(out));
  EXPECT_EQ(hex(out, 32), digest(256, kAbc));
}

// A digest saved halfway through a message continues in a fresh object of the same size.
TEST(Sha, StateTransferContinuesTheDigest) {
  std::mt19937 rng(3);
  for (int bits : {160, 224, 256, 384, 512}) {
    std::string data = test::randomBytes(rng, 300);
    Sha first(bits, true);
    first.update(data.data(), 150);
    rdr::MemOutStream saved;
    // Saves the state after 150 of the 300 bytes.
    first.serializeOut(saved);
    Sha second(bits, true);
    rdr::MemInStream in(saved.data(), saved.length());
    second.serializeIn(in);
    // serializeIn must consume exactly what serializeOut wrote.
    EXPECT_TRUE(in.atEnd());
    second.update(data.data() + 150, 150);
    uint8_t out[64];
    second.finish(out, sizeof(out));
    EXPECT_EQ(hex(out, bits / 8), digest(bits, data)) << bits;
  }
  // SHA-224 and SHA-256 share a layout, told apart by the mode flag.
  Sha sha224(224);
  rdr::MemOutStream saved;
  sha224.serializeOut(saved);
  Sha sha256(256);
  rdr::MemInStream in(saved.data(), saved.length());
  // A SHA-224 state read into a SHA-256 object must be refused with an exception rather than
  // continued.
  EXPECT_THROW(sha256.serializeIn(in), plat::Exception);
}

TEST(ShaDeathTest, MisuseIsFatal) {
  // Each statement must abort with a message containing the given text. The three cases are SHA-1
  // without the permit, an unsupported size, and a finish buffer shorter than the digest.
  EXPECT_DEATH(Sha(160, false), "allowSha1ForLegacyCode");
  EXPECT_DEATH(Sha(128, true), "digestBits == 224");
  EXPECT_DEATH(
      {
        Sha sha(256);
        uint8_t out[20];
        sha.finish(out, sizeof(out));
      },
      "bufSize >= digestBits/8");
}

TEST(Sha, OfStreamReadsToTheEnd) {
  std::string data(10000, 'x');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  rdr::MemInStream mem(data.data(), static_cast<int>(data.size()));
  plat::MBuf<unsigned char> out;
  shaOfStream(out, 256, mem);
  EXPECT_EQ(hex(out.buf, out.size), digest(256, data));

  // A non-blocking source: what has arrived so far.
  rdr::testing::FeedInStream feed(512);
  feed.feed(data.substr(0, 5000));
  // The feed holds only the first 5000 bytes, so the digest must cover exactly those and return
  // instead of waiting for more.
  shaOfStream(out, 256, feed);
  EXPECT_EQ(hex(out.buf, out.size), digest(256, data.substr(0, 5000)));
}

// RFC 2202 (HMAC-SHA-1) and RFC 4231 (SHA-2): short keys, a key shorter than the block, and keys
// longer than the block, which are hashed first.
TEST(Hmac, KnownAnswers) {
  // key80 is longer than SHA-1's 64-byte block, and key131 is longer than SHA-512's 128-byte
  // block, so those keys are hashed before use.
  const std::string key20(20, '\x0b'), key131(131, '\xaa'), key80(80, '\xaa');
  const std::string hiThere = "Hi There", jefe = "Jefe", want = "what do ya want for nothing?";
  const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct {
    int bits;
    const std::string& key;
    const std::string& data;
    const char* expected;
  } cases[] = {
      {160, key20, hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {160, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {160, key80, large, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {224, key20, hiThere, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {256, key20, hiThere, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {256, jefe, want, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {256, key131, large, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {384, key20, hiThere,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2"
       "fa9cb6"},
      {512, key20, hiThere,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eae"
       "a3f4e4be9d914eeb61f1702e696c203a126854"},
      {512, key131, large,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d"
       "6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mac(c.bits, c.key, c.data), c.expected) << c.bits << " " << c.data;
}

// Keys at the block boundary of each size (64 bytes up to SHA-256, 128 above), the empty key,
// against Python's hmac.
TEST(Hmac, BlockBoundaryKeysAgreeWithPython) {
  std::mt19937 rng(11);
  std::vector<std::string> lines;
  struct Case {
    int bits;
    std::string key, data;
  };
  std::vector<Case> cases;
  for (int bits : {160, 224, 256, 384, 512}) {
    for (int keyLen : {0, 1, 63, 64, 65, 127, 128, 129, 200}) {
      // The data is a random 0 to 299 bytes for each key.
      cases.push_back({bits, test::randomBytes(rng, keyLen), test::randomBytes(rng, rng() % 300)});
      // A '-' closes each hex field, so an empty key or empty data still gives split a field. The
      // script drops the '-' with [:-1].
      lines.push_back(std::to_string(bits) + " " + hex(cases.back().key) + "- " +
                      hex(cases.back().data) + "-");
    }
  }
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, hmac, hashlib\n"
      "names = {'160': 'sha1', '224': 'sha224', '256': 'sha256', '384': 'sha384', '512': "
      "'sha512'}\n"
      "for line in sys.stdin:\n"
      "    bits, key, data = line.split()\n"
      "    k, d = bytes.fromhex(key[:-1]), bytes.fromhex(data[:-1])\n"
      "    print(hmac.new(k, d, names[bits]).hexdigest())\n",
      lines);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(mac(cases[i].bits, cases[i].key, cases[i].data), expected[i])
        << cases[i].bits << " key " << cases[i].key.size();
}

TEST(Hmac, ResetAndStateTransfer) {
  const std::string key = "key", first = "first message", second = "second message";
  Hmac h(256, span(key));
  h.update(span(first));
  uint8_t out[32];
  h.finish(out, sizeof(out));
  EXPECT_EQ(hex(out, 32), mac(256, key, first));
  // reset keeps the key, so a message hashed after it must match an HMAC under the original key.
  h.reset();
  h.update(second.data(), 6);
  rdr::MemOutStream saved;
  h.serializeOut(saved);
  // other starts with a different key, so a matching result shows that the serialized state
  // carries h's keyed state, not only the message so far.
  Hmac other(256, span(std::string("another key")));
  rdr::MemInStream in(saved.data(), saved.length());
  other.serializeIn(in);
  other.update(second.data() + 6, static_cast<int>(second.size()) - 6);
  other.finish(out, sizeof(out));
  EXPECT_EQ(hex(out, 32), mac(256, key, second));
}

// RFC 5869 test cases 1, 3 (empty salt and info) and 4 (SHA-1).
TEST(Hkdf, KnownAnswers) {
  const std::string ikm22(22, '\x0b'), ikm11(11, '\x0b');
  const std::string salt = unhex("000102030405060708090a0b0c"),
                    info = unhex("f0f1f2f3f4f5f6f7f8f9");
  const std::string none;
  struct {
    int bits;
    const std::string &ikm, &salt, &info;
    const char* expected;
  } cases[] = {
      {256, ikm22, salt, info,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {256, ikm22, none, none,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {160, ikm11, salt, info,
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
  };
  for (const auto& c : cases) {
    // All three vectors ask for 42 bytes of output.
    plat::MBuf<unsigned char> okm = hkdf(c.bits, 42, span(c.salt), span(c.ikm), span(c.info));
    // The derived key material is expected in a buffer marked secure.
    EXPECT_TRUE(okm.secure);
    EXPECT_EQ(hex(okm.buf, okm.size), c.expected);
  }
}

// Lengths 0, one block, a block and a part (44 = 32 + 12, as the cipher suites ask), and
// several blocks, against Python's HKDF.
TEST(Hkdf, LengthsAgreeWithPython) {
  std::mt19937 rng(5);
  std::vector<std::string> lines;
  struct Case {
    int bits, length;
    std::string salt, ikm, info;
  };
  std::vector<Case> cases;
  for (int bits : {160, 256, 384, 512}) {
    // With SHA-1's 20-byte output, 100 bytes take five expansion blocks, while 1 byte takes part
    // of one.
    for (int length : {1, 16, 32, 44, 64, 100}) {
      cases.push_back({bits, length, test::randomBytes(rng, 16), test::randomBytes(rng, 32),
                       test::randomBytes(rng, rng() % 20)});
      const Case& c = cases.back();
      // Salt and ikm are never empty, but info may be, hence the '-' after it that the script
      // strips.
      lines.push_back(std::to_string(bits) + " " + std::to_string(length) + " " + hex(c.salt) +
                      " " + hex(c.ikm) + " " + hex(c.info) + "-");
    }
  }
  std::vector<std::string> expected = plat::test::runPython(
      "import sys\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "from cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
      "algs = {'160': hashes.SHA1, '256': hashes.SHA256, '384': hashes.SHA384, '512': "
      "hashes.SHA512}\n"
      "for line in sys.stdin:\n"
      "    bits, length, salt, ikm, info = line.split()\n"
      "    h = HKDF(algs[bits](), int(length), bytes.fromhex(salt), bytes.fromhex(info[:-1]))\n"
      "    print(h.derive(bytes.fromhex(ikm)).hex())\n",
      lines);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    plat::MBuf<unsigned char> okm = hkdf(c.bits, c.length, span(c.salt), span(c.ikm), span(c.info));
    EXPECT_EQ(hex(okm.buf, okm.size), expected[i]) << lines[i];
  }
  // A zero length yields an empty buffer rather than an error.
  plat::MBuf<unsigned char> empty = hkdf(256, 0, span("salt"), span("ikm"), span("info"));
  EXPECT_EQ(empty.size, 0);
}

TEST(KeyFingerprint, FirstEightDigestBytes) {
  KeyFingerprint f = keyFingerprint(span(kAbc));
  // The digest field holds the whole 20-byte SHA-1 of the input.
  EXPECT_EQ(hex(f.digest, sizeof(f.digest)), digest(160, kAbc));
  // The printed form shows only the first eight digest bytes, separated by dashes.
  EXPECT_STREQ(f.c_str(), "a9-99-3e-36-47-06-81-6a");
}

TEST(MbedTlsException, Messages) {
  MbedTlsException plain("mbedtls_gcm_setkey", 0);
  // With code 0, the message is the function name alone.
  EXPECT_STREQ(plain.str(), "mbedtls_gcm_setkey");
  EXPECT_STREQ(plain.typeName(), "MbedTls");
  EXPECT_EQ(plain.code, 0);

  MbedTlsException withCode("mbedtls_gcm_finish", -0x0014);  // GCM bad input
  EXPECT_EQ(withCode.code, -0x0014);
  // A nonzero code appends ': ' and the library's text for that code.
  EXPECT_TRUE(plat::strStartsWith(withCode.str(), "mbedtls_gcm_finish: GCM")) << withCode.str();

  // Formats printf-style and leaves the code at 0.
  MbedTlsException formatted =
      MbedTlsException::format("RSA verify error: bad length %d (should be %d)", 3, 256);
  EXPECT_STREQ(formatted.str(), "RSA verify error: bad length 3 (should be 256)");
  EXPECT_EQ(formatted.code, 0);
  EXPECT_STREQ(formatted.typeName(), "MbedTls");
}

}  // namespace
}  // namespace crypto
