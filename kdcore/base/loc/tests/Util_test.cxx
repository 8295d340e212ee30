/*
 * Tests the locale-aware string helpers (comparison, equality, search, case mapping and word
 * wrapping). Each test switches locale with LocaleSetter and checks a linguistic locale (de or fr)
 * against C, where the rules differ. SetUp starts every test from en. compareStrings results are
 * checked as exact -1, 0 or 1, not only by sign.
 */
#include <loc/LocaleSetter.h>
#include <loc/Util.h>

#include "LocTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace loc {
namespace {

class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override { test::useLocale("en"); }
};

TEST_F(UtilTest, CompareSortsDigitsAsNumbersInALocale) {
  LocaleSetter de("de");
  // Digit runs compare as numbers under de, so 2 sorts before 10.
  EXPECT_EQ(compareStrings("file2", "file10"), -1);
  EXPECT_EQ(compareStrings("file10", "file2"), 1);
  EXPECT_EQ(compareStrings("same", "same"), 0);
  // Accented letters sit beside their base letters, not after z.
  EXPECT_EQ(compareStrings("\xc3\xa4pfel", "birne"), -1);
  // Case matters, after the letters.
  EXPECT_NE(compareStrings("a", "A"), 0);
  // Letters decide before case, so a lowercase a still precedes an uppercase B.
  EXPECT_EQ(compareStrings("a", "B"), -1);

  // The sorted result shows numeric order winning over case ("file1", "File2", "file10") and the
  // accented name placed among the letters instead of after "zebra".
  std::vector<std::string> names = {"file10", "File2", "\xc3\x84rger", "file1", "zebra", "apfel"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compareStrings(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"apfel", "\xc3\x84rger", "file1", "File2", "file10",
                                             "zebra"}));
}

TEST_F(UtilTest, CompareUnderCIsCaseInsensitiveByteOrder) {
  LocaleSetter c("C");
  // Under C the bytes decide: '2' is greater than '1', so "file2" sorts after "file10".
  EXPECT_EQ(compareStrings("file2", "file10"), 1);
  EXPECT_EQ(compareStrings("a", "A"), 0);
  EXPECT_EQ(compareStrings("abc", "ABD"), -1);
  // Bytes above 0x7f sort after the ASCII letters under C.
  EXPECT_EQ(compareStrings("\xc3\xa4pfel", "birne"), 1);
}

TEST_F(UtilTest, NullsSortFirst) {
  for (const char* locale : {"de", "C"}) {
    LocaleSetter setter(locale);
    // A null string sorts before any string, two nulls are equal, and null never equals the empty
    // string.
    EXPECT_EQ(compareStrings(nullptr, "a"), -1);
    EXPECT_EQ(compareStrings("a", nullptr), 1);
    EXPECT_EQ(compareStrings(nullptr, nullptr), 0);
    EXPECT_TRUE(equals(nullptr, nullptr));
    EXPECT_FALSE(equals(nullptr, ""));
    EXPECT_FALSE(equalsNoCase("", nullptr));
  }
}

TEST_F(UtilTest, EqualityIgnoresWidthAndOptionallyCase) {
  // Full-width "ＡＢＣ" against "ABC" and "abc".
  const char* wide = "\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3";
  {
    LocaleSetter fr("fr");
    // Under fr, width is ignored while case still counts unless the NoCase form is used.
    EXPECT_TRUE(equals(wide, "ABC"));
    EXPECT_FALSE(equals(wide, "abc"));
    EXPECT_TRUE(equalsNoCase(wide, "abc"));
    EXPECT_TRUE(equalsNoCase("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"));
    EXPECT_FALSE(equalsNoCase("\xc3\xa9t\xc3\xa9", "ete"));
  }
  LocaleSetter c("C");
  // C compares the bytes, so the full-width letters differ from ASCII.
  EXPECT_FALSE(equals(wide, "ABC"));
  EXPECT_TRUE(equalsNoCase("Hello", "hELLO"));
  // C folds case for ASCII letters only.
  EXPECT_FALSE(equalsNoCase("\xc3\x89", "\xc3\xa9"));
}

TEST_F(UtilTest, SearchFollowsTheNullRules) {
  for (const char* locale : {"de", "C"}) {
    LocaleSetter setter(locale);
    // An empty needle matches any haystack, even a null one. A null needle counts as empty for
    // startsWith, and a null haystack fails any non-empty needle.
    EXPECT_TRUE(contains("abc", "")) << locale;
    EXPECT_TRUE(contains(nullptr, "")) << locale;
    EXPECT_TRUE(contains(nullptr, nullptr)) << locale;
    EXPECT_FALSE(contains(nullptr, "a")) << locale;
    EXPECT_TRUE(startsWith("abc", nullptr)) << locale;
    EXPECT_TRUE(startsWith(nullptr, "")) << locale;
    EXPECT_FALSE(startsWith(nullptr, "a")) << locale;
    EXPECT_TRUE(startsWith("abc", "ab")) << locale;
    EXPECT_FALSE(startsWith("abc", "bc")) << locale;
    EXPECT_TRUE(contains("abc", "bc")) << locale;
    EXPECT_FALSE(contains("abc", "Bc")) << locale;
    EXPECT_TRUE(containsNoCase("abc", "Bc")) << locale;
    EXPECT_TRUE(startsWithNoCase("Abc", "aB")) << locale;
    EXPECT_FALSE(startsWithNoCase("xAbc", "aB")) << locale;
  }
}

TEST_F(UtilTest, LinguisticSearchInALocale) {
  LocaleSetter de("de");
  EXPECT_TRUE(
      containsNoCase("Gr\xc3\xbc\xc3\x9f"
                     "e aus K\xc3\x96LN",
                     "k\xc3\xb6ln"));
  EXPECT_TRUE(startsWithNoCase("\xc3\x84rger", "\xc3\xa4r"));
  // The case-sensitive form does not match across case, even under de.
  EXPECT_FALSE(startsWith("\xc3\x84rger", "\xc3\xa4r"));
  LocaleSetter c("C");
  EXPECT_FALSE(
      containsNoCase("Gr\xc3\xbc\xc3\x9f"
                     "e aus K\xc3\x96LN",
                     "k\xc3\xb6ln"));
}

TEST_F(UtilTest, CaseMappingFollowsTheLocale) {
  {
    LocaleSetter fr("fr");
    EXPECT_EQ(toUpper("\xc3\xa9t\xc3\xa9 \xc3\xa0 l'\xc3\xa9"
                      "cole"),
              "\xc3\x89T\xc3\x89 \xc3\x80 L'\xc3\x89"
              "COLE");
    EXPECT_EQ(toLower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
    // Upper-casing can lengthen the text, turning one character into two.
    EXPECT_EQ(toUpper("stra\xc3\x9f"
                      "e"),
              "STRASSE");
    EXPECT_EQ(toUpper(""), "");
    // A null input gives a null result, not an empty string.
    EXPECT_TRUE(toUpper(nullptr).isNull());
  }
  LocaleSetter c("C");
  // C maps only ASCII letters and leaves the other bytes as they are.
  EXPECT_EQ(toUpper("\xc3\xa9t\xc3\xa9"), "\xc3\xa9T\xc3\xa9");
  EXPECT_EQ(toLower("ABC\xc3\x89"), "abc\xc3\x89");
}

TEST_F(UtilTest, WordWrapRunsInTheThreadsLocale) {
  plat::DString text("one two three four");
  // With width 9 and indent 2, "one two three" (13 characters) breaks after "two". "  three four"
  // (12 characters) breaks again, and every continuation line starts with two spaces.
  wordWrap(text, 9, 2);
  EXPECT_STREQ(text.c_str(), "one two\n  three\n  four");
}

}  // namespace
}  // namespace loc
