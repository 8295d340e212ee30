#include <rfbsec/cipherSuites.h>

#include <rfb/Connection.h>
#include <rfbsec/RfbSecTexts.h>
#include <rfbsec/SProtoV5.h>

#include <loc/LocaleSetter.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <string>

namespace rfb {
namespace {

using rdr::testing::bytes;

TEST(CipherSuites, NamesAndProperties) {
  EXPECT_STREQ(cipherSuiteName(0x0402).c_str(), "RA4-PSK-Only_128");
  EXPECT_STREQ(cipherSuiteLongName(0x0C03).c_str(), "ECDHE-Curve448, PSK, SHA-512, AES-GCM-256");
  EXPECT_STREQ(cipherSuiteName(0x1234).c_str(), "[unknown cipherSuite 0x1234]");
  EXPECT_STREQ(cipherSuiteLongName(0xab).c_str(), "[unknown cipherSuite 0x00ab]");
  EXPECT_EQ(cipherSuiteFromName("ra4-psk-only_256"), 0x0403u);
  EXPECT_EQ(cipherSuiteFromName("RA4-PSK"), 0u);

  struct Case {
    std::uint32_t suite;
    int keyBits, encKeyBits, hashBits;
    bool psk, curve448;
    const char* level1;
    const char* level2;
    const char* description;
  } cases[] = {
      {0x0204, 128, 0, 256, false, false, "AES-GCM-128", "NULL-HMAC-SHA1", "no encryption"},
      {0x0C03, 256, 256, 512, true, true, "AES-GCM-256", "[invalid]", "256-bit AES encryption"},
      {0x0402, 128, 128, 256, true, false, "AES-GCM-128", "[invalid]", "128-bit AES encryption"},
      {0x0001, 0, 0, 256, false, false, "NULL", "[invalid]", "no encryption"},
      {0x0B05, 0, 0, 256, false, true, "[unknown]", "[unknown]", "no encryption"},
  };
  loc::LocaleSetter en("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    EXPECT_EQ(cipherSuiteKeyBits(c.suite), c.keyBits);
    EXPECT_EQ(cipherSuiteEncKeyBits(c.suite), c.encKeyBits);
    EXPECT_EQ(cipherSuiteHashBits(c.suite), c.hashBits);
    EXPECT_EQ(cipherSuiteUsesPsk(c.suite), c.psk);
    EXPECT_EQ(cipherSuiteUsesCurve448(c.suite), c.curve448);
    EXPECT_STREQ(recordCipherName(c.suite, 1), c.level1);
    EXPECT_STREQ(recordCipherName(c.suite, 2), c.level2);
    EXPECT_STREQ(cipherSuiteDescription(c.suite), c.description);
  }
  EXPECT_STREQ(recordCipherName(0x0204, 3), "[invalid]");
}

TEST(CipherSuites, TextsOfTheSecurityCatalogue) {
  rfbsec::registerTranslations();
  loc::LocaleSetter de("de");
  EXPECT_STREQ(cipherSuiteDescription(0x0001), "keine Verschlüsselung");
  EXPECT_STREQ(cipherSuiteDescription(0x0303), "256-Bit-AES-Verschlüsselung");
  EXPECT_STREQ(NoMatchingCipherSuites().fullText(), "Keine passenden Cipher-Suites");
}

TEST(CipherSuites, HintsReadCutAndSelect) {
  std::string longName(40, 'n');
  longName.replace(30, 2, "\xc3\xa9");  // a two-byte sequence across the 31-byte cut
  std::string wire = bytes({0, 2, 40}) + longName + bytes({0, 2, 0xaa, 0xbb, 0, 1, 0x04, 0x02}) +
                     bytes({14}) + "pskhash-sha256" + bytes({0, 0, 0, 2, 0x0c, 0x03, 0x04, 0x03});
  rdr::MemInStream in(wire.data(), int(wire.size()));
  PskHints hints = readPskHints(in);
  EXPECT_TRUE(in.atEnd());
  ASSERT_EQ(hints.size(), 2u);
  // The name is cut back to 31 bytes without half a UTF-8 sequence.
  EXPECT_EQ(hints[0].name, std::string(30, 'n'));
  EXPECT_EQ(hints[0].value.size, 2);
  EXPECT_TRUE(hints[0].value.secure);
  EXPECT_EQ(hints[1].suites, (SecNums{0x0c03, 0x0403}));

  PskHints for0403 = pskHintsForSuite(hints, 0x0403);
  ASSERT_EQ(for0403.size(), 1u);
  EXPECT_STREQ(for0403[0].name.c_str(), "pskhash-sha256");
  EXPECT_TRUE(pskHintsForSuite(hints, 0x0202).empty());

  rdr::MemOutStream none;
  writePskHints(none, {});
  EXPECT_EQ(rdr::testing::contents(none), bytes({0, 0}));
}

// A name cut at 31 bytes keeps a character across the cut whole or not at all, and other bytes
// as they came; the transcript carries the cut name.
TEST(CipherSuites, HintNameCutAtAWholeCharacter) {
  struct Case {
    int at;  // where the character or bytes start
    std::string middle;
    int kept;
  } cases[] = {
      {30, "\xc3\xa9", 30},          // two bytes, the 31st and 32nd
      {29, "\xe2\x82\xac", 29},      // three bytes, the 30th to 32nd
      {30, "\xe2\x82\xac", 30},      // three bytes, the 31st to 33rd
      {28, "\xf0\x9f\x98\x80", 28},  // four bytes, the 29th to 32nd
      {30, "\xf0\x9f\x98\x80", 30},  // four bytes, the 31st to 34th
      {27, "\xf0\x9f\x98\x80", 31},  // four bytes ending at the 31st
      {30, "\xff\xfe", 31},          // invalid bytes count one each
      {30, "\xc3(", 31},             // a sequence broken off
  };
  for (const Case& c : cases) {
    std::string wire = std::string(c.at, 'n') + c.middle;
    wire += std::string(40 - wire.size(), 'z');
    std::string in = bytes({0, 1, 40}) + wire + bytes({0, 0, 0, 1, 0x04, 0x02});
    rdr::MemInStream is(in.data(), int(in.size()));
    PskHints hints = readPskHints(is);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].name, wire.substr(0, c.kept)) << c.at << " " << c.kept;
    plat::MBuf<unsigned char> t = suiteNegotiationTranscript(Version(5, 0), SecNums{0x0402}, false,
                                                             hints, Version(5, 0), 0x0402);
    const std::string transcript(reinterpret_cast<const char*>(t.buf), t.size);
    EXPECT_NE(transcript.find(char(c.kept) + wire.substr(0, c.kept) + bytes({0, 0})),
              std::string::npos);
  }
}

TEST(CipherSuites, Transcript) {
  PskHints hints(1);
  hints[0].name = "pskhash-sha256";
  hints[0].value.resize(1);
  hints[0].value.buf[0] = 0x5a;
  hints[0].suites = {0x0402};
  plat::MBuf<unsigned char> t = suiteNegotiationTranscript(Version(5, 0), SecNums{0x0403, 0x0402},
                                                           true, hints, Version(5, 1), 0x0402);
  std::string expected = bytes({0, 0, 0, 5, 0, 0, 0, 0, 0, 2, 4, 3, 4, 2, 1, 0, 1, 14}) +
                         "pskhash-sha256" +
                         bytes({0, 1, 0x5a, 0, 1, 4, 2, 0, 0, 0, 5, 0, 0, 0, 1, 4, 2});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.buf), t.size), expected);

  // The hints written back read as the same records.
  rdr::MemInStream in(t.buf + 15, t.size - 15 - 10);
  PskHints again = readPskHints(in);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_STREQ(again[0].name.c_str(), "pskhash-sha256");
  EXPECT_EQ(again[0].suites, hints[0].suites);
}

}  // namespace
}  // namespace rfb
