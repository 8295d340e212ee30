/*
 * Checks the hex helpers, Uuid parsing, formatting and generation, UuidSet lists, the cached
 * per-process unique id, and the ScopedRestore and NonCopyable helpers. Each test calls the public
 * functions directly, and failures show up as false results, a plat::Exception with exact text, or
 * a fatal assertion in a death test.
 */
#include <plat/BinToHex.h>
#include <plat/Exception.h>
#include <plat/NonCopyable.h>
#include <plat/ScopedRestore.h>
#include <plat/Uuid.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace plat {
namespace {

// Copies a literal list into an MBuf through assign, passing the count and the start pointer.
MBuf<unsigned char> bytes(std::initializer_list<unsigned char> list) {
  MBuf<unsigned char> b;
  b.assign(static_cast<int>(list.size()), list.begin());
  return b;
}

TEST(Hex, EncodeAndDecode) {
  EXPECT_STREQ(hexEncode(bytes({0x00, 0xAB, 0xFF})).c_str(), "00abff");
  EXPECT_STREQ(hexEncode(MBuf<unsigned char>()).c_str(), "");

  MBuf<unsigned char> out = bytes({1, 2});
  // Odd length, a non-hex character and a space each fail.
  EXPECT_FALSE(hexDecode("ABF", out));
  EXPECT_FALSE(hexDecode("0g", out));
  EXPECT_FALSE(hexDecode("00 1", out));
  EXPECT_EQ(out.size, 2);  // unchanged on failure
  EXPECT_EQ(out.buf[1], 2);
  // Upper and lower case digits are both accepted, while encoding writes lower case.
  EXPECT_TRUE(hexDecode("aBfF", out));
  ASSERT_EQ(out.size, 2);
  EXPECT_EQ(out.buf[0], 0xAB);
  EXPECT_EQ(out.buf[1], 0xFF);
  EXPECT_TRUE(hexDecode("", out));
  EXPECT_EQ(out.size, 0);

  SecretBytes key;
  EXPECT_TRUE(hexDecode("00112233", key));
  EXPECT_TRUE(key.secure);

  EXPECT_EQ(hexDecodeOrThrow("0a0B").size, 2);
  try {
    hexDecodeOrThrow("xyz");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.str(), "Bad hex string");
  }

  unsigned char fixed[2] = {};
  // Exactly 2 bytes (4 digits) are read, and the trailing '-' is ignored.
  EXPECT_TRUE(hexDecodeFixed("12ab-", 2, fixed));
  EXPECT_EQ(fixed[1], 0xAB);
  EXPECT_FALSE(hexDecodeFixed("1", 1, fixed));  // the NUL is not a digit

  int acc = 1;
  // Each digit shifts the accumulator by four bits: 1 * 16 + 15 = 31, and a bad digit leaves it
  // unchanged.
  EXPECT_TRUE(hexDigitAccumulate('F', &acc));
  EXPECT_EQ(acc, 31);
  EXPECT_FALSE(hexDigitAccumulate('g', &acc));
  EXPECT_EQ(acc, 31);
  EXPECT_EQ(hexDigit(10), 'a');
}

TEST(HexDeathTest, DigitOutOfRangeIsFatal) {
  // The threadsafe style runs the death test in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hexDigit(16), testing::ExitedWithCode(1), "i >= 0 && i <= 15");
}

TEST(Uuid, ParsesBothFormsAndRejectsTheRest) {
  Uuid a = Uuid::parse("0123456789abcdef0123456789ABCDEF");
  EXPECT_STREQ(a.toString().c_str(), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_STREQ(a.toString(false).c_str(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Uuid::parse("01234567-89ab-cdef-0123-456789abcdef"), a);
  // Dashes between four-digit groups are accepted too, and the output is the lower-case 8-4-4-4-12
  // form.
  EXPECT_EQ(Uuid::parse("0123-4567-89ab-cdef-0123-4567-89ab-cdef"), a);
  EXPECT_TRUE(Uuid::parse("").isNull());
  EXPECT_TRUE(Uuid::parse(nullptr).isNull());

  // Too few digits, too many, a doubled dash, a non-hex digit and a trailing dash.
  for (const char* bad :
       {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef00",
        "01234567--89ab-cdef-0123-456789abcdef", "0123456789abcdef0123456789abcdeg",
        "01234567-89ab-cdef-0123-456789abcdef-"}) {
    try {
      Uuid::parse(bad);
      FAIL() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.str()), std::string("Invalid Uuid '") + bad + "'");
    }
    // tryParse reports failure instead of throwing and leaves the old value in place.
    Uuid keep = a;
    EXPECT_FALSE(keep.tryParse(bad));
    EXPECT_EQ(keep, a);
  }
}

TEST(Uuid, RandomAndFromBytesCarryVersionFourAndTheVariant) {
  for (int i = 0; i < 64; ++i) {
    std::string text = Uuid::random().toString().c_str();
    // Index 14 is the version digit and index 19 the variant digit, which must be 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
  }
  EXPECT_NE(Uuid::random(), Uuid::random());
  MBuf<unsigned char> raw;
  raw.resize(16);
  memset(raw.buf, 0xFF, 16);
  // All-ones bytes show the forcing: the version nibble becomes 4 and the variant bits 10, giving
  // 4fff and bfff.
  EXPECT_STREQ(Uuid::fromBytes(raw).toString().c_str(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(UuidSet, ParsesListsAndPrintsInOrder) {
  const char* x = "00000000-0000-0000-0000-000000000002";
  const char* y = "00000000-0000-0000-0000-000000000001";
  // The empty item between the commas is skipped and the repeated x merged; printing sorts, so y
  // comes first.
  UuidSet s = UuidSet::parse((std::string(x) + ",," + y + "," + x).c_str());
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(std::string(s.toString().c_str()), std::string(y) + "," + x);
  EXPECT_STREQ(UuidSet().toString().c_str(), "");
  EXPECT_EQ(UuidSet::parse(x).size(), UuidSet::parse(x).size());
  try {
    UuidSet::parse((std::string(x) + ",nope").c_str());
    FAIL();
  } catch (const Exception& e) {
    // The message names only the bad item, not the whole list.
    EXPECT_STREQ(e.str(), "Invalid Uuid 'nope'");
  }
  EXPECT_EQ(UuidSet::fromStrings({String(x), String(y)}), s);
}

TEST(UniqueId, CachedPerProcessAndReplaceable) {
  String id = uniqueId();
  std::string text = id.c_str();
  // The id begins with the process id followed by '_'.
  EXPECT_EQ(text.substr(0, text.find('_')), std::to_string(getpid()));
  EXPECT_EQ(uniqueId(), id);
  String fresh;
  makeUniqueId(fresh);
  EXPECT_TRUE(strStartsWith(fresh.c_str(), (std::to_string(getpid()) + "_").c_str()));
  setUniqueId("fixed");
  EXPECT_EQ(uniqueId(), "fixed");
  // Null clears the stored id.
  setUniqueId(nullptr);
  EXPECT_NE(uniqueId(), "fixed");  // made again on next use
}

TEST(Helpers, ScopedRestoreAndNonCopyable) {
  int depth = 3;
  {
    // Saves depth now and writes it back when the scope ends.
    ScopedRestore<int> restore(depth);
    depth = 9;
  }
  EXPECT_EQ(depth, 3);
  struct Owner : NonCopyable {};
  static_assert(!std::is_copy_constructible_v<Owner>);
  static_assert(!std::is_copy_assignable_v<Owner>);
}

}  // namespace
}  // namespace plat
