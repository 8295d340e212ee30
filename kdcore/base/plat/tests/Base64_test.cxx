/*
 * Checks base64Decode on standard, URL-safe, padded and unpadded input, on malformed text, and
 * against Python's encoder fed random bytes. The decoded helper turns the output buffer into a
 * std::string, so cases compare by value. A failed decode must leave the buffer as it was, and a
 * SecretBytes output must come back marked secure.
 */
#include <plat/Base64.h>

#include <gtest/gtest.h>

#include <plat/tests/Peer.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace plat {
namespace {

// The status goes to *ok and the bytes are returned; the size is passed explicitly, so zero bytes
// inside the output are kept.
std::string decoded(const char* text, bool* ok) {
  MBuf<unsigned char> out;
  *ok = base64Decode(text, out);
  return std::string(reinterpret_cast<char*>(out.buf), out.size);
}

// Padding is optional, but when present it must complete the group: "QQ" and "QQ==" pass, while
// "QQ=" and "Q===" fail. A single leftover character, data after padding, a space, a non-alphabet
// byte and a trailing "=" after a full group all fail.
TEST(Base64Decode, AcceptsPaddedUnpaddedAndUrlSafe) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"QQ==", true, "A"},
      {"QQ", true, "A"},
      {"QQ=", false, ""},
      {"QUI=", true, "AB"},
      {"QUI", true, "AB"},
      {"QUJD", true, "ABC"},
      {"", true, ""},
      {"Q", false, ""},
      {"QUJDR", false, ""},
      {"Q===", false, ""},
      {"QQ==QQ==", false, ""},
      {"QU=D", false, ""},
      {"QUJ\xC3", false, ""},
      {"QU D", false, ""},
      {"QUJD=", false, ""},
      {"-_-_", true, "\xFB\xFF\xBF"},
      {"+/+/", true, "\xFB\xFF\xBF"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    std::string got = decoded(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Only accepted input has expected bytes to compare.
    if (c.ok) {
      EXPECT_EQ(got, c.bytes) << c.text;
    }
  }
}

TEST(Base64Decode, FailureLeavesBufferAndSecretsStaySecret) {
  MBuf<unsigned char> out;
  out.assign(3, reinterpret_cast<const unsigned char*>("old"));
  EXPECT_FALSE(base64Decode("!!!!", out));
  EXPECT_EQ(out.size, 3);
  EXPECT_EQ(out.buf[0], 'o');

  SecretBytes key;
  EXPECT_TRUE(base64Decode("c2VjcmV0", key));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.buf), key.size), "secret");
  EXPECT_TRUE(key.secure);
}

// Four characters give three bytes, so 400 characters must give 300.
TEST(Base64Decode, LargeMostlyEmptyWorkBufferIsFitted) {
  std::string text(400, 'A');  // 300 zero bytes
  MBuf<unsigned char> out;
  ASSERT_TRUE(base64Decode(text.c_str(), out));
  EXPECT_EQ(out.size, 300);
}

// Random byte strings encoded by Python's base64 module (standard and URL-safe, with and
// without padding) decode to the same bytes.
TEST(Base64Decode, MatchesPythonEncoder) {
  // The fixed seed gives the same inputs on every run, and lengths 0 to 69 cover every remainder
  // modulo 3.
  std::mt19937 rng(7);
  // The URL-safe output has its padding stripped, so the unpadded path is exercised as well.
  std::string script =
      "import base64,sys\n"
      "for line in sys.stdin:\n"
      "  b=bytes.fromhex(line.strip())\n"
      "  print(base64.b64encode(b).decode(), base64.urlsafe_b64encode(b).decode().rstrip('='))\n";
  std::vector<std::string> inputs;
  std::string hexLines;
  for (int len = 0; len < 70; ++len) {
    std::string bytes;
    for (int i = 0; i < len; ++i)
      bytes += static_cast<char>(rng() & 0xFF);
    inputs.push_back(bytes);
    hexLines += test::hex(bytes) + "\n";
  }
  std::vector<std::string> lines = test::lines(test::python(script, hexLines));
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    char standard[256] = "", urlSafe[256] = "";
    // Each line holds the standard and the URL-safe encoding separated by a space. The longest
    // input is 69 bytes, which is 23 groups or 92 characters, well inside the 255 limit that keeps
    // sscanf within the arrays.
    sscanf(lines[i].c_str(), "%255s %255s", standard, urlSafe);
    bool ok = false;
    EXPECT_EQ(decoded(standard, &ok), inputs[i]) << standard;
    EXPECT_TRUE(ok);
    EXPECT_EQ(decoded(urlSafe, &ok), inputs[i]) << urlSafe;
    EXPECT_TRUE(ok);
  }
}

}  // namespace
}  // namespace plat
