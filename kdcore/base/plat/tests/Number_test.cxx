/*
 * Tests the integer parsers. The throwing forms need the whole text to be a number in range and
 * throw BadNum with a given or default message. The cursor forms advance past the number and stay
 * put on failure. The try forms return false and zero the value. A stricter plain-integer parser
 * accepts no blanks or signs but a single minus. The pair and rectangle parsers are built on these
 * and fail without touching their outputs.
 */
#include <plat/Number.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace plat {
namespace {

// Returns the BadNum message, or "no failure" when parsing succeeds; by default the range is all
// of int.
std::string failure(const char* text, int base = 10, const char* msg = nullptr, int min = INT_MIN,
                    int max = INT_MAX) {
  try {
    parseInt(text, base, msg, min, max);
  } catch (const BadNum& e) {
    return e.str();
  }
  return "no failure";
}

TEST(ParseInt, WholeTextWithinRange) {
  EXPECT_EQ(parseInt("42", 10, nullptr, 0, 100), 42);
  // A leading blank is accepted but a trailing one is not ("7 " fails below): nothing may follow
  // the number.
  EXPECT_EQ(parseInt(" 7"), 7);
  EXPECT_EQ(parseInt("-2147483648"), INT_MIN);
  EXPECT_EQ(parseInt("2147483647"), INT_MAX);
  EXPECT_EQ(parseInt("0x1F", 16), 31);
  // Base 0 takes the base from the prefix: "0x1F" is hex 31 and a leading 0 makes "017" octal 15.
  EXPECT_EQ(parseInt("0x1F", 0), 31);
  EXPECT_EQ(parseInt("017", 0), 15);
  EXPECT_EQ(failure("42x", 10, nullptr, 0, 100), "Failed to parse integer");
  // A message given by the caller replaces the default one, here for a value above the maximum of
  // 100.
  EXPECT_EQ(failure("101", 10, "bad port", 0, 100), "bad port");
  EXPECT_EQ(failure(nullptr), "Failed to parse integer");
  EXPECT_EQ(failure(""), "Failed to parse integer");
  EXPECT_EQ(failure("7 "), "Failed to parse integer");
  // Beyond 32 bits although long is 64-bit here.
  EXPECT_EQ(failure("2147483648"), "Failed to parse integer");
  EXPECT_EQ(failure("-2147483649"), "Failed to parse integer");
  EXPECT_EQ(failure("99999999999999999999"), "Failed to parse integer");
  EXPECT_EQ(failure("12", 1), "Failed to parse integer");  // no such base

  EXPECT_EQ(parseUnsigned("4294967295"), UINT_MAX);
  EXPECT_THROW(parseUnsigned("4294967296"), BadNum);
  // A minus sign is refused outright rather than wrapped to a large unsigned value.
  EXPECT_THROW(parseUnsigned("-1"), BadNum);  // strtoul would wrap it
  EXPECT_THROW(parseUnsigned("5", 10, nullptr, 6, 9), BadNum);

  EXPECT_EQ(parseS64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseS64("-9223372036854775808"), INT64_MIN);
  try {
    parseS64("9223372036854775808");
    FAIL();
  } catch (const BadNum& e) {
    // The 64-bit forms have their own default messages, which name S64 and U64.
    EXPECT_STREQ(e.str(), "Failed to parse S64 integer");
  }
  EXPECT_EQ(parseU64("18446744073709551615"), UINT64_MAX);
  try {
    parseU64("18446744073709551616");
    FAIL();
  } catch (const BadNum& e) {
    EXPECT_STREQ(e.str(), "Failed to parse U64 integer");
  }
  // Even "-0" is refused by the unsigned 64-bit form, so any leading minus fails.
  EXPECT_THROW(parseU64("-0"), BadNum);
}

// Each call skips the blank before its number and leaves the cursor just past it; "0x10" read in
// base 16 gives 16.
TEST(ParseInt, CursorFormsAdvance) {
  char text[] = "12 -34 0x10 rest";
  char* cursor = text;
  EXPECT_EQ(parseIntAt(&cursor), 12);
  EXPECT_EQ(parseS64At(&cursor), -34);
  EXPECT_EQ(parseUnsignedAt(&cursor, 16), 16u);
  EXPECT_STREQ(cursor, " rest");
  EXPECT_THROW(parseIntAt(&cursor), BadNum);
  // The failed call left the cursor on " rest", so a failure does not move it.
  EXPECT_STREQ(cursor, " rest");
  const char* ro = "18446744073709551615,";
  EXPECT_EQ(parseU64At(&ro), UINT64_MAX);
  EXPECT_STREQ(ro, ",");
  char** none = nullptr;
  // A null cursor pointer throws instead of returning a value.
  EXPECT_THROW(parseIntAt(none), BadNum);
}

TEST(ParseInt, TryFormsReportWithoutThrowing) {
  int v = 99;
  char* null = nullptr;
  // A null text behind the cursor fails and sets the value to 0.
  EXPECT_FALSE(tryParseInt(&v, &null));
  EXPECT_EQ(v, 0);
  char text[] = "12 34";
  char* cursor = text;
  EXPECT_TRUE(tryParseInt(&v, &cursor));
  EXPECT_EQ(v, 12);
  EXPECT_STREQ(cursor, " 34");

  char big[] = "2147483648!";
  cursor = big;
  v = 5;
  EXPECT_FALSE(tryParseInt(&v, &cursor));
  EXPECT_EQ(v, 0);
  // On overflow the cursor moves past the digits to where conversion stopped, while for "abc"
  // below it stays where it was.
  EXPECT_STREQ(cursor, "!");  // where the conversion stopped

  uint64_t u = 1;
  const char* neg = "-5";
  EXPECT_FALSE(tryParseU64(&u, &neg));
  EXPECT_EQ(u, 0u);
  unsigned w = 1;
  const char* word = "abc";
  EXPECT_FALSE(tryParseUnsigned(&w, &word));
  EXPECT_STREQ(word, "abc");
  int64_t s = 0;
  const char* s64 = "-9223372036854775808";
  EXPECT_TRUE(tryParseS64(&s, &s64));
  EXPECT_EQ(s, INT64_MIN);
}

// errno is the same after an overflow failure and after a success, so the parsers leave any value
// a caller set untouched.
TEST(ParseInt, ErrnoIsLeftAlone) {
  errno = EAGAIN;
  EXPECT_THROW(parseInt("99999999999"), BadNum);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(parseInt("1"), 1);
  EXPECT_EQ(errno, EAGAIN);
}

// The C library leaves the end pointer unset for these bases: every form must refuse them
// without reading it, and the cursor forms must not move.
TEST(ParseInt, BasesTheLibraryRefusesFailEverywhere) {
  for (int base : {1, -1, 37, 100}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(failure("12", base), "Failed to parse integer");
    EXPECT_THROW(parseUnsigned("12", base), BadNum);
    EXPECT_THROW(parseS64("12", base), BadNum);
    EXPECT_THROW(parseU64("12", base), BadNum);
    char text[] = "12";
    char* cursor = text;
    EXPECT_THROW(parseIntAt(&cursor, base), BadNum);
    EXPECT_EQ(cursor, text);
    int i = 5;
    EXPECT_FALSE(tryParseInt(&i, &cursor, base));
    EXPECT_EQ(cursor, text);
    unsigned u = 5;
    EXPECT_FALSE(tryParseUnsigned(&u, &cursor, base));
    int64_t s = 5;
    EXPECT_FALSE(tryParseS64(&s, &cursor, base));
    uint64_t w = 5;
    EXPECT_FALSE(tryParseU64(&w, &cursor, base));
    EXPECT_EQ(cursor, text);
  }
  // The limits are just outside the valid bases: base 36 reads "z" as 35, and base 2 reads "11" as
  // 3.
  EXPECT_EQ(parseInt("z", 36), 35);
  EXPECT_EQ(parseInt("11", 2), 3);
}

// The result is a uint64_t, so accepted negatives wrap: "-1" gives UINT64_MAX and INT32_MIN is
// stored as its 64-bit two's complement. min is compared as signed and max as unsigned. Only
// decimal and 0x or 0X hex without a sign are accepted.
TEST(ParseInt, PlainIntegers) {
  struct Case {
    const char* text;
    int64_t min;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", INT32_MIN, UINT32_MAX, true, 0},
      {"-0", INT32_MIN, UINT32_MAX, true, 0},
      {"42", INT32_MIN, UINT32_MAX, true, 42},
      {"-1", INT32_MIN, UINT32_MAX, true, UINT64_MAX},
      {"-2147483648", INT32_MIN, UINT32_MAX, true, uint64_t(int64_t(INT32_MIN))},
      {"-2147483649", INT32_MIN, UINT32_MAX, false, 0},
      {"4294967295", INT32_MIN, UINT32_MAX, true, UINT32_MAX},
      {"4294967296", INT32_MIN, UINT32_MAX, false, 0},
      {"0xffffffff", INT32_MIN, UINT32_MAX, true, UINT32_MAX},
      {"0XaB", INT32_MIN, UINT32_MAX, true, 0xab},
      {"-9223372036854775808", INT64_MIN, UINT64_MAX, true, uint64_t(INT64_MIN)},
      {"-9223372036854775809", INT64_MIN, UINT64_MAX, false, 0},
      {"18446744073709551615", INT64_MIN, UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", INT64_MIN, UINT64_MAX, false, 0},
      {"0x10000000000000000", INT64_MIN, UINT64_MAX, false, 0},
      {"-1", 0, 10, false, 0},
      {"5", 6, 10, false, 0},
      // Everything the C library would also take.
      {"0x0x5", INT64_MIN, UINT64_MAX, false, 0},
      {"-\t5", INT64_MIN, UINT64_MAX, false, 0},
      {"- 5", INT64_MIN, UINT64_MAX, false, 0},
      {" 5", INT64_MIN, UINT64_MAX, false, 0},
      {"5 ", INT64_MIN, UINT64_MAX, false, 0},
      {"+5", INT64_MIN, UINT64_MAX, false, 0},
      {"--5", INT64_MIN, UINT64_MAX, false, 0},
      {"-0x5", INT64_MIN, UINT64_MAX, false, 0},
      {"0x", INT64_MIN, UINT64_MAX, false, 0},
      {"-", INT64_MIN, UINT64_MAX, false, 0},
      {"", INT64_MIN, UINT64_MAX, false, 0},
      {"12a", INT64_MIN, UINT64_MAX, false, 0},
      {"0x1g", INT64_MIN, UINT64_MAX, false, 0},
  };
  // The preset 77 is checked only for cases that succeed; on failure the value is not compared.
  for (const Case& c : cases) {
    uint64_t v = 77;
    EXPECT_EQ(tryParsePlainInteger(c.text, c.min, c.max, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  uint64_t v;
  EXPECT_FALSE(tryParsePlainInteger(nullptr, 0, 1, &v));
}

// parseSize takes "WxH" and parseIntPair takes "a,b", with the outputs before the text. Every bad
// text, including null, is passed to parseIntPair and must leave the first output at 7.
TEST(ParsePairs, SizesPairsAndRectangles) {
  int a = -1, b = -1;
  EXPECT_TRUE(parseSize("1920x1080", &a, &b));
  EXPECT_EQ(a, 1920);
  EXPECT_EQ(b, 1080);
  EXPECT_TRUE(parseIntPair(&a, &b, "-3,4"));
  EXPECT_EQ(a, -3);
  EXPECT_EQ(b, 4);
  for (const char* bad : std::initializer_list<const char*>{"", "1920", "1920x", "x1080", "1x2x3",
                                                            "1x2 ", "2147483648x1", nullptr}) {
    a = b = 7;
    EXPECT_FALSE(parseIntPair(&a, &b, bad)) << (bad ? bad : "null");
    EXPECT_EQ(a, 7);
  }

  int l, t, r, bt;
  EXPECT_TRUE(parseRect(&l, &t, &r, &bt, "10,20 to 30,40"));
  EXPECT_EQ((std::vector<int>{l, t, r, bt}), (std::vector<int>{10, 20, 30, 40}));
  // The "at" form turns size and origin into corners: right is 10+100=110 and bottom is -20+50=30.
  EXPECT_TRUE(parseRect(&l, &t, &r, &bt, "100x50 at 10,-20"));
  EXPECT_EQ((std::vector<int>{l, t, r, bt}), (std::vector<int>{10, -20, 110, 30}));
  // "2147483647x1 at 1,0" fails because the right edge, 1+2147483647, does not fit in an int.
  for (const char* bad :
       std::initializer_list<const char*>{"10,20", "10,20 at 30,40", "100x50 to 1,2", "100x50 at 1",
                                          "2147483647x1 at 1,0", "a,b to c,d", "10 20", nullptr}) {
    EXPECT_FALSE(parseRect(&l, &t, &r, &bt, bad)) << (bad ? bad : "null");
  }
}

}  // namespace
}  // namespace plat
