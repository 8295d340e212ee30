/*
 * Tests RSA keys against openssl and Python. The fixture has openssl generate keys once per suite.
 * Python then reads the numbers of the 2048-bit key, and the fixture packs them into the private
 * form and loads it into one shared RsaPrivateKey. The tests cover the wire forms, reads fed in
 * pieces, PEM and DER parsing, PSS and PKCS#1 v1.5 signatures, and OAEP and PKCS#1 encryption in
 * both directions. Generation is tested both at once and in slices on an AppLoop. Files in the
 * temporary folder carry data to and from openssl: msg is its input and out its output.
 */
#include <crypto/MbedTlsException.h>
#include <crypto/RsaKey.h>

#include <os/AppLoop.h>
#include <plat/BaseParameters.h>
#include <plat/TimerManager.h>
#include <plat/time.h>
#include <rdr/OutStream.h>
#include <rdr/testing/DripFeed.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/tests/Peer.h>
#include "Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace crypto {
namespace {

using plat::test::runPeerOk;
using plat::test::TempDir;
using test::errorOf;
using test::hex;
using test::span;
using test::unhex;
using test::written;

// A value given in hex as exactly len bytes, big-endian.
std::string fixed(std::string hexValue, size_t len) {
  // An odd digit count is padded to whole bytes, so "10001" becomes "010001". Precondition: len is
  // at least the value's byte count.
  if (hexValue.size() % 2) hexValue = "0" + hexValue;
  std::string bytes = unhex(hexValue);
  // Left-pads with zero bytes to len: fixed("010001", 4) gives 00 01 00 01.
  return std::string(len - bytes.size(), '\0') + bytes;
}

std::string u16(int v) {
  // Big-endian 16-bit value: u16(256) gives 01 00, the length prefix of a signature or ciphertext
  // block.
  return std::string{char(v >> 8), char(v)};
}

std::string u32(uint32_t v) {
  // Big-endian 32-bit value: u32(2048) gives 00 00 08 00, the bit count that leads each key form.
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Keys made by openssl, shared by the tests: a 2048-bit key in our private key form, its
// public key as PEM files, a 1024-bit key and a P-256 key.
class RsaKeyTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Every later openssl and Python call works on files in peer's
  // folder, so peer is created first.
  static void SetUpTestSuite() {
    peer = new TempDir;
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem");
    run("openssl pkey -in key.pem -pubout -out pub.pem");
    run("openssl rsa -in key.pem -RSAPublicKey_out -out pub1.pem");
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out key2.pem");
    run("openssl rsa -in key2.pem -RSAPublicKey_out -out pub2.pem");
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem");
    run("openssl pkey -in ec.pem -pubout -out ecpub.pem");
    // Python prints the eight numbers as unpadded hex, in the order the private form stores them.
    std::vector<std::string> n = plat::test::lines(plat::test::python(R"(
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open('key.pem', 'rb').read(), None).private_numbers()
for v in (k.public_numbers.n, k.public_numbers.e, k.d, k.p, k.q, k.dmp1, k.dmq1, k.iqmp):
    print('%x' % v)
)",
                                                                      "", "", peer->path()));
    ASSERT_EQ(n.size(), 8u);
    privateForm = u32(2048);
    for (int i = 0; i < 8; ++i)
      privateForm += fixed(n[i], i < 3 ? 256 : 128);
    // The public form is the leading U32 plus n and e: 4 + 2 × 256 = 516 bytes.
    publicForm = privateForm.substr(0, 4 + 2 * 256);
    key = new RsaPrivateKey;
    rdr::MemInStream in(privateForm.data(), static_cast<int>(privateForm.size()));
    // The whole form is in the buffer, so the read must finish in one call. Every fixture test
    // uses this key.
    ASSERT_TRUE(key->readPrivateKey(in));
  }
  static void TearDownTestSuite() {
    delete key;
    delete peer;
  }

  // Runs openssl over the message file "msg" and returns what it wrote to "out".
  static std::string openssl(const std::string& args, const std::string& input) {
    peer->write("msg", input);
    run("openssl " + args);
    return peer->read("out");
  }

  // Runs a command in the peer's folder; returns its output.
  static std::string run(const std::string& command) { return runPeerOk(command, peer->path()); }

  // Static, so the keys outlive each test and openssl runs once per suite. TearDownTestSuite
  // deletes both pointers.
  static TempDir* peer;
  static RsaPrivateKey* key;
  static std::string privateForm;
  static std::string publicForm;
};

TempDir* RsaKeyTest::peer;
RsaPrivateKey* RsaKeyTest::key;
std::string RsaKeyTest::privateForm;
std::string RsaKeyTest::publicForm;

// --- key forms -------------------------------------------------------------------------------

TEST_F(RsaKeyTest, OpensslKeyInOurForms) {
  EXPECT_EQ(key->bits(), 2048);
  EXPECT_EQ(key->bytes(), 256);
  EXPECT_STREQ(key->describe().c_str(), "RSA key with 2048 bits");
  key->check();
  // Writing the key back must give the exact bytes packed from openssl's numbers, so the writers
  // undo readPrivateKey.
  EXPECT_EQ(hex(written([](auto& out) { key->writePrivateKey(out); })), hex(privateForm));
  EXPECT_EQ(hex(written([](auto& out) { key->writePublicKey(out); })), hex(publicForm));

  // The variable-exponent form: U16 3, 01 00 01.
  std::string variable = written([](auto& out) { key->writePublicKey(out, true); });
  // The variable form keeps the U32 and the fixed 256-byte n, then writes e with a U16 length.
  // Here that is 3 bytes, 01 00 01, instead of 256.
  EXPECT_EQ(hex(variable), hex(publicForm.substr(0, 4 + 256) + u16(3) + unhex("010001")));
  RsaKey copy;
  rdr::MemInStream in(variable.data(), static_cast<int>(variable.size()));
  ASSERT_TRUE(copy.readPublicKey(in, true));
  EXPECT_TRUE(copy.equals(*key));

  RsaPrivateKey assigned;
  assigned = *key;
  EXPECT_TRUE(assigned.equals(*key));
  assigned.check();
  RsaKey empty;
  EXPECT_FALSE(empty.equals(*key));
  // A key into which nothing was read writes only the marker ffffffff. The socket test expects the
  // same bytes after reading RsaKey::kAbsent.
  EXPECT_EQ(hex(written([&](auto& out) { empty.writePublicKey(out); })), "ffffffff");
}

// A public key fed one byte at a time is incomplete until its very last byte.
TEST_F(RsaKeyTest, PublicKeyByteByByte) {
  rdr::testing::FeedInStream in;
  RsaKey read;
  for (size_t i = 0; i < publicForm.size(); ++i) {
    in.feed(publicForm.substr(i, 1));
    // readPublicKey is called again after each byte. It must return false until the 516th byte has
    // arrived and true on that byte.
    bool done = read.readPublicKey(in);
    ASSERT_EQ(done, i + 1 == publicForm.size()) << "after byte " << i + 1;
  }
  EXPECT_TRUE(read.equals(*key));
  EXPECT_EQ(read.bits(), 2048);
}

// Keys of every form in a row, fed whole, byte by byte and in random chunks over a socket: each
// way must give the same keys.
TEST_F(RsaKeyTest, KeysInPiecesOverASocket) {
  struct Reader : rdr::testing::DripReader {
    explicit Reader(rdr::InStream& in) : in(in) {}
    // Reads as many keys as the bytes so far allow. A false return means wait for more bytes, and
    // step records which key comes next, so the next call resumes there. Step 0 reads the private
    // key, steps 1 and 2 read public keys, and any later step reads nothing.
    void readAvailable(std::vector<std::string>& out) override {
      for (;;) {
        if (step == 0) {
          if (!priv.readPrivateKey(in)) return;
          out.push_back(written([&](auto& o) { priv.writePrivateKey(o); }));
        } else if (step == 1 || step == 2) {
          if (!pub.readPublicKey(in)) return;
          out.push_back(written([&](auto& o) { pub.writePublicKey(o); }));
        } else {
          return;
        }
        ++step;
      }
    }
    rdr::InStream& in;
    RsaPrivateKey priv;
    RsaKey pub;
    int step = 0;
  };
  // A private key, then an absent public key (only the U32 marker), then a public key. Reading and
  // writing them back gives three messages.
  const std::string input = privateForm + u32(RsaKey::kAbsent) + publicForm;
  auto result = rdr::testing::expectSameMessages(
      input, [](rdr::InStream& in) { return std::make_unique<Reader>(in); }, 300);
  ASSERT_EQ(result.messages.size(), 3u) << result.error;
  EXPECT_EQ(hex(result.messages[0]), hex(privateForm));
  EXPECT_EQ(hex(result.messages[1]), "ffffffff");
  EXPECT_EQ(hex(result.messages[2]), hex(publicForm));
}

TEST_F(RsaKeyTest, RefusedKeyForms) {
  // 511 and 8193 bits are refused as lengths. The third case has a 64-byte n of all zeros. The
  // fourth gives e a U16 length of 65, one byte more than a 512-bit modulus.
  struct {
    std::string wire;
    bool variable;
    const char* error;
  } cases[] = {
      {u32(511) + std::string(128, '\1'), false, "Unsupported RSA key length"},
      {u32(8193) + std::string(128, '\1'), false, "Unsupported RSA key length"},
      {u32(512) + std::string(64, '\0') + std::string(64, '\1'), false,
       "bigNumReadF invalid bytes"},
      {u32(512) + fixed("c1", 64) + u16(65), true, "bigNumReadV overflow"},
  };
  for (auto& c : cases) {
    RsaKey k;
    rdr::MemInStream in(c.wire.data(), static_cast<int>(c.wire.size()));
    EXPECT_EQ(errorOf([&] { k.readPublicKey(in, c.variable); }), c.error) << hex(c.wire);
    // After the throw the key has no bits, and the same object then reads a good key, so the
    // failed read left no state behind.
    EXPECT_EQ(k.bits(), 0);
    // The failed read is forgotten: a good key reads next.
    rdr::MemInStream good(publicForm.data(), static_cast<int>(publicForm.size()));
    EXPECT_TRUE(k.readPublicKey(good));
    EXPECT_TRUE(k.equals(*key));
  }
  // The size error carries no library code.
  try {
    RsaKey k;
    std::string wire = u32(8193);
    // Only the four length bytes are present: 8193 is refused from them alone, with error code 0.
    rdr::MemInStream in(wire.data(), 4);
    k.readPublicKey(in);
    ADD_FAILURE() << "no exception";
  } catch (const MbedTlsException& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.typeName(), "MbedTls");
  }
}

TEST_F(RsaKeyTest, PemAndDer) {
  // openssl writes the key as PKCS#1 RSAPublicKey DER, and toDer must match it byte for byte.
  std::string der = openssl("rsa -pubin -in pub.pem -RSAPublicKey_out -outform DER -out out", "");
  plat::MBuf<unsigned char> ours = key->toDer();
  EXPECT_EQ(hex(ours.buf, ours.size), hex(der));

  for (const char* file : {"pub.pem", "pub1.pem"}) {
    RsaKey k;
    // pub.pem is a "PUBLIC KEY" (SubjectPublicKeyInfo) block and pub1.pem an "RSA PUBLIC KEY"
    // (PKCS#1) block; both must give the same key.
    k.setFromPem(peer->read(file).c_str());
    EXPECT_TRUE(k.equals(*key)) << file;
  }
  RsaKey fromDer;
  // With an explicit length, setFromPem also takes raw DER, which has no terminating zero.
  fromDer.setFromPem(der.data(), static_cast<int>(der.size()));
  EXPECT_TRUE(fromDer.equals(*key));

  RsaKey k;
  EXPECT_EQ(errorOf([&] { k.setFromPem(peer->read("ecpub.pem").c_str()); }),
            "Invalid key type, expected an RSA public key");
  // An empty text and a private-key PEM both fail inside mbedtls. Only the message prefix is
  // checked; the rest of the message comes from the library.
  EXPECT_EQ(errorOf([&] { k.setFromPem(""); }).rfind("mbedtls_pk_parse_public_key: ", 0), 0u);
  EXPECT_EQ(errorOf([&] {
              k.setFromPem(peer->read("key.pem").c_str());
            }).rfind("mbedtls_pk_parse_public_key: ", 0),
            0u);
}

// Each block is parsed alone: the RSA PUBLIC KEY block further down must not be found again
// from the blocks above it.
TEST_F(RsaKeyTest, ParseAllPemOnMixedText) {
  RsaKey first, second;
  first.setFromPem(peer->read("pub.pem").c_str());
  second.setFromPem(peer->read("pub2.pem").c_str());
  // The text holds pub.pem, an EC public key, a junk BEGIN line, an RSA private key, pub2.pem, an
  // EC private key, pub1.pem and an unfinished BEGIN. Only the three RSA public blocks count, in
  // text order.
  std::string text = "keys:\n" + peer->read("pub.pem") + peer->read("ecpub.pem") +
                     "-----BEGIN junk\n" + peer->read("key.pem") + peer->read("pub2.pem") +
                     peer->read("ec.pem") + peer->read("pub1.pem") + "-----BEGIN ";
  std::vector<RsaKey> keys = RsaKey::parseAllPem(text.c_str());
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys[0].equals(first));
  EXPECT_TRUE(keys[1].equals(second));
  EXPECT_TRUE(keys[2].equals(first));
  EXPECT_EQ(keys[1].bits(), 1024);
  EXPECT_TRUE(RsaKey::parseAllPem("no keys here").empty());
}

// --- signatures ------------------------------------------------------------------------------

// openssl signs with salts of every length; the any-salt flag accepts them all, without it only
// a salt as long as the hash passes.
TEST_F(RsaKeyTest, PssSignedByOpenssl) {
  const std::string message = "signed bootstrap configuration";
  struct {
    int bits;
    int salt;
  } cases[] = {{256, 0}, {256, 20}, {256, 32}, {256, 222}, {512, 0}, {512, 64}, {512, 190}};
  for (auto& c : cases) {
    std::string sig = openssl("dgst -sha" + std::to_string(c.bits) +
                                  " -sign key.pem -sigopt rsa_padding_mode:pss -sigopt "
                                  "rsa_pss_saltlen:" +
                                  std::to_string(c.salt) + " -out out msg",
                              message);
    ASSERT_EQ(sig.size(), 256u);
    EXPECT_TRUE(key->verifyPss(span(sig), span(message), c.bits, true));
    std::string strict = errorOf([&] { key->verifyPss(span(sig), span(message), c.bits, false); });
    // The strict check passes only when the salt equals the hash length in bytes: 32 for SHA-256
    // and 64 for SHA-512.
    if (c.salt == c.bits / 8) {
      EXPECT_EQ(strict, "no exception");
    } else {
      EXPECT_EQ(strict.rfind("RSA verify error: ", 0), 0u) << strict;
    }
    // Changing the message must fail even when any salt length is accepted.
    EXPECT_EQ(errorOf([&] {
                key->verifyPss(span(sig), span(message + "!"), c.bits, true);
              }).rfind("RSA verify error: ", 0),
              0u);
    // The same signature as a block on a stream.
    std::string block = u16(256) + sig;
    // readVerifyPss takes the signature after a U16 length, here 01 00 for 256 bytes.
    rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(key->readVerifyPss(in, span(message), c.bits, true));
  }
}

TEST_F(RsaKeyTest, PssVerifiedByOpenssl) {
  const std::string message = "a message from the host";
  for (int bits : {256, 512}) {
    std::string block = written([&](auto& out) { key->signPss(out, span(message), bits); });
    // The block is U16 256 followed by the 256-byte signature: 258 bytes in all, starting 01 00.
    ASSERT_EQ(block.size(), 258u);
    EXPECT_EQ(hex(block.substr(0, 2)), "0100");
    peer->write("sig", block.substr(2));
    peer->write("msg", message);
    std::string b = std::to_string(bits);
    // rsa_pss_saltlen:auto makes openssl recover the salt length from the signature itself.
    EXPECT_EQ(run("openssl dgst -sha" + b +
                  " -verify pub.pem -sigopt rsa_padding_mode:pss -sigopt "
                  "rsa_pss_saltlen:auto -signature sig msg"),
              "Verified OK\n");
    // The library's salt is as long as the hash.
    EXPECT_TRUE(key->verifyPss(span(block.substr(2)), span(message), bits, false));
  }
}

TEST_F(RsaKeyTest, Pkcs1v15SignaturesBothWays) {
  const std::string message = "legacy handshake";
  for (int bits : {160, 256, 512}) {
    // openssl names SHA-1 "-sha1", so 160 bits maps to "1".
    std::string b = bits == 160 ? "1" : std::to_string(bits);
    std::string sig = openssl("dgst -sha" + b + " -sign key.pem -out out msg", message);
    EXPECT_TRUE(key->verifyPkcs1v15(span(sig), span(message), bits));
    std::string block = u16(256) + sig;
    rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(key->readVerifyPkcs1v15(in, span(message), bits));

    std::string ours = written([&](auto& out) { key->signPkcs1v15(out, span(message), bits); });
    EXPECT_EQ(hex(ours), hex(u16(256) + sig));  // deterministic: the very same bytes
    peer->write("sig", ours.substr(2));
    EXPECT_EQ(run("openssl dgst -sha" + b + " -verify pub.pem -signature sig msg"),
              "Verified OK\n");
  }
}

TEST_F(RsaKeyTest, SignatureBlockLengths) {
  std::string sig(255, '\1');
  // A 255-byte signature is refused by length before any RSA work. The message gives both lengths.
  EXPECT_EQ(errorOf([&] { key->verifyPss(span(sig), span(sig), 256, true); }),
            "RSA verify error: bad length 255 (should be 256)");
  std::string block = u16(255) + sig + "x";
  rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
  // On the stream path the same length error carries a different message prefix.
  EXPECT_EQ(errorOf([&] { key->readVerifyPss(in, span(sig), 256, true); }),
            "RSA decrypt/check error: bad length 255 (should be 256)");

  // A block split anywhere is incomplete until its last byte; then it is verified.
  const std::string message = "split";
  std::string good = written([&](auto& out) { key->signPss(out, span(message), 256); });
  rdr::testing::FeedInStream feed;
  for (size_t i = 0; i < good.size(); ++i) {
    feed.feed(good.substr(i, 1));
    // A strict check passes here because signPss uses a salt as long as the hash.
    ASSERT_EQ(key->readVerifyPss(feed, span(message), 256, false), i + 1 == good.size());
  }
}

// --- encryption ------------------------------------------------------------------------------

TEST_F(RsaKeyTest, EncryptionBothWays) {
  const std::string secret = unhex("00112233445566778899aabbccddeeff0123456789abcdef");
  const std::string oaep256 =
      "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";
  const std::string oaep512 =
      "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha512 -pkeyopt rsa_mgf1_md:sha512";
  const std::string pkcs1 = "-pkeyopt rsa_padding_mode:pkcs1";
  struct {
    int bits;  // 0: PKCS#1 v1.5
    std::string options;
  } cases[] = {{256, oaep256}, {512, oaep512}, {0, pkcs1}};
  for (auto& c : cases) {
    // Ours to openssl.
    std::string block = written([&](auto& out) {
      // A nonzero bits selects OAEP with that hash for both OAEP and MGF1, to match the openssl
      // options. 0 selects PKCS#1 v1.5.
      if (c.bits)
        key->encryptOaep(out, span(secret), c.bits);
      else
        key->encryptPkcs1v15(out, span(secret));
    });
    // Every ciphertext block is U16 256 plus the 256-byte ciphertext.
    ASSERT_EQ(block.size(), 258u);
    peer->write("ct", block.substr(2));
    run("openssl pkeyutl -decrypt -inkey key.pem " + c.options + " -in ct -out out");
    EXPECT_EQ(hex(peer->read("out")), hex(secret)) << c.options;

    // openssl's to ours.
    std::string theirs = openssl(
        "pkeyutl -encrypt -pubin -inkey pub.pem " + c.options + " -in msg -out out", secret);
    std::string wire = u16(256) + theirs;
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    plat::SecretBytes plain;
    // -1 gives decryptPkcs1v15 no expected length, so a bad padding throws instead of returning
    // bytes, as the last check of the next test shows.
    ASSERT_TRUE(c.bits ? key->decryptOaep(in, plain, c.bits) : key->decryptPkcs1v15(in, plain, -1));
    EXPECT_EQ(hex(plain.buf, plain.size), hex(secret)) << c.options;
  }
}

// With a known length, neither a wrong length nor a bad padding is told apart from success.
TEST_F(RsaKeyTest, Pkcs1v15DecryptWithExpectedLength) {
  const std::string secret(48, '\x5a');
  std::string block = written([&](auto& out) { key->encryptPkcs1v15(out, span(secret)); });
  std::string tampered = block;
  // Flips one bit of ciphertext byte 98, since the block starts with its 2-byte length. The
  // decrypted padding then no longer checks out.
  tampered[100] ^= 1;
  struct {
    std::string wire;
    int expected;
    bool same;
  } cases[] = {{block, 48, true}, {block, 47, false}, {tampered, 48, false}};
  for (auto& c : cases) {
    rdr::MemInStream in(c.wire.data(), static_cast<int>(c.wire.size()));
    plat::SecretBytes plain;
    // With an expected length, all three cases return true and exactly that many bytes. Only the
    // untouched block read at its true length, 48, gives the secret back.
    ASSERT_TRUE(key->decryptPkcs1v15(in, plain, c.expected));
    ASSERT_EQ(plain.size, c.expected);
    EXPECT_EQ(hex(plain.buf, plain.size) == hex(secret.substr(0, c.expected)), c.same);
  }
  rdr::MemInStream in(tampered.data(), static_cast<int>(tampered.size()));
  plat::SecretBytes plain;
  // Without an expected length, the tampered block throws an "RSA decrypt error".
  EXPECT_EQ(errorOf([&] { key->decryptPkcs1v15(in, plain, -1); }).rfind("RSA decrypt error: ", 0),
            0u);
}

// --- generation ------------------------------------------------------------------------------

class ModulusBits {
 public:
  explicit ModulusBits(int bits) {
    // Sets the modulus size at preference priority for the life of the object. The destructor
    // unsets that priority, so later tests are not held to this size.
    plat::params::rsaModulusBits.setValue(bits, plat::kPriorityPreference);
  }
  ~ModulusBits() { plat::params::rsaModulusBits.unset(plat::kPriorityPreference, false); }
};

struct Ready : RsaPublicKeyReady {
  void publicKeyReady(RsaPrivateKey* key) override {
    ready = key;
    // Quits the loop only when one is running, so the same callback serves generation at once,
    // where no loop runs.
    if (os::AppLoop::instance() && os::AppLoop::instance()->isRunning()) os::AppLoop::quit(0);
  }
  RsaPrivateKey* ready = nullptr;
};

void expectUsable(RsaPrivateKey& k, int bits) {
  EXPECT_EQ(k.bits(), bits);
  k.check();
  std::string pub = written([&](auto& out) { k.writePublicKey(out); });
  // b is the byte count per number: 1025 bits gives 129. After the U32 and n, the public form
  // holds e in b bytes, and e must be 65537.
  const size_t b = (bits + 7) / 8;
  EXPECT_EQ(hex(pub.substr(4 + b)), hex(fixed("010001", b)));
  const std::string message = "generated";
  std::string sig = written([&](auto& out) { k.signPss(out, span(message), 256); });
  EXPECT_TRUE(k.verifyPss(span(sig.substr(2)), span(message), 256, false));
}

TEST(RsaGenerate, OddSizeAtOnce) {
  // 1025 is not a multiple of 8, so every number takes one byte more than 1024 bits would need.
  ModulusBits size(1025);
  Ready ready;
  RsaPrivateKey k;
  // With false, generate has finished and called publicKeyReady with this key before it returns.
  k.generate(&ready, false);
  EXPECT_EQ(ready.ready, &k);
  EXPECT_FALSE(k.isGenerating());
  expectUsable(k, 1025);
}

// Generation on the loop leaves it free between slices: a timer that fires on every pass of the
// loop measures the longest time the loop was held.
TEST_F(RsaKeyTest, GenerateOnTheLoop) {
  os::AppLoop loop;
  struct Ticker : plat::Timer::Callback {
    bool timerFired(plat::Timer*) override {
      int64_t now = plat::monotonicNow();
      if (last) longest = std::max(longest, now - last);
      last = now;
      ++ticks;
      return true;
    }
    int64_t last = 0;
    int64_t longest = 0;
    int ticks = 0;
  } ticker;
  plat::Timer tick(&ticker);

  Ready ready;
  RsaPrivateKey k;
  const int64_t start = plat::monotonicNow();
  // With true, generation has only started: no key is ready until the loop has run its slices and
  // Ready quits the loop.
  k.generate(&ready, true);
  EXPECT_TRUE(k.isGenerating());
  EXPECT_EQ(ready.ready, nullptr);
  // Started with 0, so the timer fires on each pass of the loop; the gap between ticks is how long
  // a slice held the loop.
  tick.start(0);
  loop.run();
  const int64_t total = plat::monotonicNow() - start;
  ASSERT_EQ(ready.ready, &k);
  // More than one tick shows that the loop ran between slices, not once around the whole
  // generation.
  EXPECT_GT(ticker.ticks, 1);
  // Dividing by 1e4 gives milliseconds, so monotonicNow counts in units of 100 ns; dividing by 10
  // below gives microseconds.
  std::printf("RSA-%d generated in %.0f ms over %d passes of the loop; longest slice %.1f ms\n",
              k.bits(), total / 1e4, ticker.ticks, ticker.longest / 1e4);
  RecordProperty("longest_slice_us", static_cast<int>(ticker.longest / 10));
  expectUsable(k, 2048);

  // openssl accepts its signatures.
  const std::string message = "generated on the loop";
  std::string sig = written([&](auto& out) { k.signPss(out, span(message), 256); });
  // openssl converts the PKCS#1 DER into a PEM public key, then verifies the PSS signature with
  // it.
  peer->write("gen.der", std::string(reinterpret_cast<const char*>(k.toDer().buf), k.toDer().size));
  peer->write("sig", sig.substr(2));
  peer->write("msg", message);
  EXPECT_EQ(run("openssl rsa -RSAPublicKey_in -inform DER -in gen.der -pubout -out gen.pem "
                "&& openssl dgst -sha256 -verify gen.pem -sigopt rsa_padding_mode:pss "
                "-sigopt rsa_pss_saltlen:auto -signature sig msg"),
            "Verified OK\n");
}

}  // namespace
}  // namespace crypto
