/*
 * Checks formatArgs and formatText, which fill %S, %D and %X directives, with optional positions,
 * sign and precision, from a chain of FormatArg. A directive that does not fit its argument, its
 * position or its flags is written back with its percent doubled and logged as "Bad loc string for
 * args". SetUp sends the "Localize" log lines to the collector named "formatlog", and TearDown
 * clears that setting again.
 */
#include <loc/Format.h>

#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <string>

namespace loc {
namespace {

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::applyLogParameter("Localize:formatlog:0"); }
  void TearDown() override { plat::applyLogParameter(""); }

  plat::test::CollectDest log{"formatlog"};
};

// One case: the pattern, the text expected from it, and whether exactly one log line is expected.
struct Case {
  const char* text;
  const char* expected;
  bool reported;
};

TEST_F(FormatTest, FillsDirectivesByTypeAndPosition) {
  // b is linked behind a, so position 1 reads "a" and position 2 reads "b". formatArgs takes the
  // address of the pointer to the head.
  FormatArg b("b");
  FormatArg a("a", &b);
  FormatArg* two = &a;
  // In the passing cases, "%%" in the pattern comes out as a single percent.
  const Case cases[] = {
      {"%1$S, %2$S", "a, b", false}, {"%2$S %1$S", "b a", false},
      {"%2$S%%%1$S", "b%a", false},  {"%S", "%%S", true},  // two arguments need positions
      {"%3$S", "%%3$S", true},                             // beyond the list
      {"%1$D", "%%1$D", true},                             // D on a text
      {"%+1$S", "%%+1$S", true},                           // sign on a text
      {"%1$s", "%%1$s", true},                             // lower case is no conversion
      {"tail %", "tail %%", true},                         // the text ends inside a directive
      {"%0$S", "%%0$S", true},                             // positions count from 1
      {"%1$1$S", "%%1$1$S", true},                         // one position only
  };
  for (const Case& c : cases) {
    plat::DString out;
    formatArgs(out, c.text, &two);
    EXPECT_STREQ(out.c_str(), c.expected) << c.text;
    // takeTexts empties the collector, so each case sees only the lines it caused.
    const auto texts = log.takeTexts();
    if (c.reported) {
      ASSERT_EQ(texts.size(), 1u) << c.text;
      EXPECT_EQ(texts[0], std::string("Bad loc string for args - ") + c.text);
    } else {
      EXPECT_TRUE(texts.empty()) << c.text;
    }
  }
}

TEST_F(FormatTest, Conversions) {
  // D prints signed and unsigned integers in full, X prints an unsigned value in lower-case hex
  // (255 gives "ff"), and a null text prints as nothing.
  EXPECT_STREQ(formatText("%D bytes", 5).c_str(), "5 bytes");
  EXPECT_STREQ(formatText("%+D", 5).c_str(), "+5");
  EXPECT_STREQ(formatText("%+D", -5).c_str(), "-5");
  EXPECT_STREQ(formatText("%X", 255u).c_str(), "ff");
  EXPECT_STREQ(formatText("%D", 4000000000u).c_str(), "4000000000");
  EXPECT_STREQ(formatText("%1$D of %2$D", 3, 7).c_str(), "3 of 7");
  EXPECT_STREQ(formatText("[%S]", static_cast<const char*>(nullptr)).c_str(), "[]");
  EXPECT_TRUE(log.take().empty());

  // Wrong types and flags are shown, not read.
  EXPECT_STREQ(formatText("%X", 255).c_str(), "%%X");
  // The + flag is taken only on D with a signed argument, and X only with an unsigned one. Any
  // other pairing is echoed back.
  EXPECT_STREQ(formatText("%+D", 5u).c_str(), "%%+D");
  EXPECT_STREQ(formatText("%+X", 5u).c_str(), "%%+X");
  EXPECT_STREQ(formatText("%.2D", 5).c_str(), "%%.2D");
  EXPECT_STREQ(formatText("%S", 5).c_str(), "%%S");
  EXPECT_STREQ(formatText("%D", "x").c_str(), "%%D");
  // Each of the six rejected directives above adds exactly one log line.
  EXPECT_EQ(log.take().size(), 6u);
}

TEST_F(FormatTest, PrecisionCutsTextsAtCharacters) {
  // The precision counts characters, not bytes: a shorter text is left whole.
  EXPECT_STREQ(formatText("%.3S", "abcdef").c_str(), "abc");
  EXPECT_STREQ(formatText("%.3S", "ab").c_str(), "ab");
  // Three two-byte characters: 3 bytes would split the second.
  EXPECT_STREQ(formatText("%.3S", "\xc3\xa9\xc3\xa9\xc3\xa9").c_str(), "\xc3\xa9");
  // Invalid UTF-8 is repaired before the cut.
  EXPECT_STREQ(formatText("%.10S",
                          "a\xff"
                          "b")
                   .c_str(),
               "a\xef\xbf\xbd"
               "b");
  // A precision of zero, or a dot with no digits, makes the directive invalid.
  EXPECT_STREQ(formatText("%.0S", "abc").c_str(), "%%.0S");
  EXPECT_STREQ(formatText("%.S", "abc").c_str(), "%%.S");
}

TEST_F(FormatTest, EmptyListOnlyUndoublesPercent) {
  // With no arguments, only "%%" is turned into "%". A directive is echoed with its percent
  // doubled and logged.
  EXPECT_STREQ(formatText("100%% done").c_str(), "100% done");
  EXPECT_TRUE(log.take().empty());
  EXPECT_STREQ(formatText("%D items").c_str(), "%%D items");
  EXPECT_EQ(log.takeTexts(), std::vector<std::string>{"Bad loc string for args - %D items"});
  EXPECT_STREQ(formatText("").c_str(), "");
}

TEST_F(FormatTest, NthCountsFromOne) {
  FormatArg c(3);
  FormatArg b(2, &c);
  FormatArg a(1, &b);
  // nth counts from 1. Position 0, a position past the end of the chain, and a null head all give
  // nullptr.
  EXPECT_EQ(FormatArg::nth(&a, 1), &a);
  EXPECT_EQ(FormatArg::nth(&a, 3), &c);
  EXPECT_EQ(FormatArg::nth(&a, 4), nullptr);
  EXPECT_EQ(FormatArg::nth(&a, 0), nullptr);
  EXPECT_EQ(FormatArg::nth(nullptr, 1), nullptr);
}

}  // namespace
}  // namespace loc
