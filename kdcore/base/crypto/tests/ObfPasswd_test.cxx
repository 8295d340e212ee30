#include <crypto/ObfPasswd.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>

#include "Hex.h"

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

namespace crypto {
namespace {

using test::hex;

std::string formOf(const char* passwd) {
  plat::MBuf<unsigned char> form = obfuscatePasswd(passwd);
  EXPECT_TRUE(form.secure);
  return std::string(reinterpret_cast<char*>(form.buf), form.size);
}

std::string readBack(const std::string& form) {
  plat::SecureString s = deobfuscatePasswd(test::span(form));
  return s.isNull() ? "<null>" : s.c_str();
}

TEST(ObfPasswd, FormsAndRoundTrips) {
  EXPECT_EQ(formOf(nullptr), "");
  EXPECT_EQ(readBack(""), "<null>");
  struct {
    const char* passwd;
    size_t formLen;
  } cases[] = {
      {"", 8},
      {"12345678", 8},
      {"123456789", 16},
      {"pass\xc3\xa9word", 16 + 4},
      {"\xc3\xa9", 8 + 4},
  };
  for (const auto& c : cases) {
    std::string form = formOf(c.passwd);
    EXPECT_EQ(form.size(), c.formLen) << c.passwd;
    EXPECT_EQ(form.size() % 8 == 4, form.size() > 4 && form.substr(form.size() - 4) == "UTF8");
    EXPECT_EQ(readBack(form), c.passwd);
  }
  // The blocks are DES under the key, each on its own.
  EXPECT_EQ(formOf("abcdefghabcdefgh").substr(0, 8), formOf("abcdefgh"));
}

TEST(ObfPasswd, BadLengthsAndMarkers) {
  std::string twelve = formOf("abcdefgh") + "UTF9";
  EXPECT_THROW(readBack(twelve), plat::Exception);
  try {
    readBack(formOf("abc").substr(0, 5));
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "bad obfuscated password length");
  }
}

// A form without the marker holds text in the ANSI code page, which is UTF-8 on this platform:
// valid UTF-8 reads back as it is, a stray byte becomes U+FFFD.
TEST(ObfPasswd, FormsWithoutMarker) {
  std::string withMarker = formOf("\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(readBack(withMarker.substr(0, withMarker.size() - 4)), "\xc3\xa9t\xc3\xa9");
  // A lone 0xE9, as a Western European Windows would have stored "é": form it by hand.
  std::string latin1 = formOf("x\xe9y");
  EXPECT_EQ(readBack(latin1.substr(0, latin1.size() - 4)), "x\xef\xbf\xbdy");
}

TEST(ObfPasswd, StreamForm) {
  rdr::MemOutStream out;
  writeObfPasswd(out, "secret");
  EXPECT_EQ(out.length(), 2 + 8);
  EXPECT_EQ(hex(out.data(), 2), "0008");
  rdr::MemInStream in(out.data(), out.length());
  EXPECT_STREQ(readObfPasswd(in).c_str(), "secret");

  // 512 bytes of ASCII make a 512-byte form; a non-ASCII text of 505 bytes would make 516.
  std::string ascii(512, 'a'), wide = std::string(503, 'a') + "\xc3\xa9";
  out.clear();
  writeObfPasswd(out, ascii.c_str());
  EXPECT_EQ(out.length(), 2 + 512);
  rdr::MemInStream in512(out.data(), out.length());
  EXPECT_EQ(readObfPasswd(in512).c_str(), ascii);
  EXPECT_THROW(writeObfPasswd(out, wide.c_str()), plat::Exception);

  std::string tooLong = test::unhex("0208") + std::string(520, '\0');
  rdr::MemInStream inLong(tooLong.data(), static_cast<int>(tooLong.size()));
  try {
    readObfPasswd(inLong);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "readObfPasswd: password too long");
  }
}

// The stored form as an independent DES (python-cryptography, key bytes bit-reversed) makes
// it under the default key.
TEST(ObfPasswd, MatchesPythonsForm) {
  const std::vector<std::string> passwords = {"", "secret", "exactly8", "p\xc3\xa4ssw\xc3\xb6rd"};
  std::vector<std::string> lines;
  for (const std::string& p : passwords)
    lines.push_back(hex(p) + "-");
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "key = bytes.fromhex('5b1e934dc2780fa6')\n"
      "rev = bytes(int('{:08b}'.format(b)[::-1], 2) for b in key)\n"
      "for line in sys.stdin:\n"
      "    raw = bytes.fromhex(line.strip()[:-1])\n"
      "    n = max(8, (len(raw) + 7) // 8 * 8)\n"
      "    e = Cipher(algorithms.TripleDES(rev), modes.ECB()).encryptor()\n"
      "    f = e.update(raw.ljust(n, b'\\0')) + e.finalize()\n"
      "    print((f + (b'UTF8' if any(b >= 0x80 for b in raw) else b'')).hex())\n",
      lines);
  ASSERT_EQ(expected.size(), passwords.size());
  for (size_t i = 0; i < passwords.size(); ++i) {
    EXPECT_EQ(hex(formOf(passwords[i].c_str())), expected[i]);
    EXPECT_EQ(readBack(test::unhex(expected[i])), passwords[i]);
  }
}

// The key is a setting: another key gives other bytes, and they read back under that key only.
TEST(ObfPasswd, KeyIsASetting) {
  plat::BinaryParameter* key =
      plat::Configuration::global()->getBinaryParameter("PasswordObfuscationKey");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->isSecret());
  const std::string underDefault = formOf("setting");
  ASSERT_TRUE(plat::Configuration::global()->setParameter("PasswordObfuscationKey",
                                                          "0102030405060708", 10));
  const std::string underOther = formOf("setting");
  EXPECT_NE(underOther, underDefault);
  EXPECT_EQ(readBack(underOther), "setting");
  EXPECT_NE(readBack(underDefault), "setting");
  ASSERT_TRUE(plat::Configuration::global()->setParameter("PasswordObfuscationKey", "0102", 10));
  EXPECT_THROW(formOf("setting"), plat::Exception);
  key->unset(10, false);
  EXPECT_EQ(formOf("setting"), underDefault);
}

}  // namespace
}  // namespace crypto
