/*
 * These tests pin down how DString behaves: capacity grows in powers of two, and there are tests
 * for formatting, appending, UTF-8 repair and Windows argument quoting. Also covered are variable
 * expansion, in-place replacement and word wrapping. A fresh or emptied DString has a null buffer
 * and capacity 0 until something is written. Several cases pass in a pointer into the string's own
 * buffer, which must stay readable across reallocation.
 */
#include <plat/DString.h>
#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace plat {
namespace {

TEST(DString, GrowsInPowersOfTwo) {
  // Capacities never go below 8.
  EXPECT_EQ(roundUpPow2(0), 8);
  EXPECT_EQ(roundUpPow2(8), 8);
  EXPECT_EQ(roundUpPow2(9), 16);
  EXPECT_EQ(roundUpPow2(1024), 1024);

  DString s;
  EXPECT_EQ(s.c_str(), nullptr);
  s.append(nullptr);
  EXPECT_EQ(s.c_str(), nullptr);
  s.appendFmt("%s", "");
  EXPECT_STREQ(s.c_str(), "");
  // Formatting an empty string still allocates the minimum 8 bytes.
  EXPECT_EQ(s.capacity(), 8);

  std::string big(5000, 'z');
  DString f;
  f.appendFmt("%s", big.c_str());
  // 5000 characters plus the terminator need 5001 bytes, and the next power of two is 8192.
  EXPECT_EQ(f.capacity(), 8192);
  EXPECT_EQ(std::string(f.c_str()), big);
}

TEST(DString, FormatsLongOutputFromOneArgumentList) {
  // Each retry must format from a fresh copy of the argument list.
  DString s("%s|%d|%s", std::string(100, 'a').c_str(), 42, std::string(300, 'b').c_str());
  EXPECT_EQ(std::string(s.c_str()), std::string(100, 'a') + "|42|" + std::string(300, 'b'));
  s.appendFmt(" %05.1f", 3.14159);
  // Width 5, zero-padded, one decimal: 3.14159 becomes "003.1".
  EXPECT_TRUE(std::string(s.c_str()).ends_with(" 003.1"));
  DString text("100%");  // one argument: text, not a format
  EXPECT_STREQ(text.c_str(), "100%");
  EXPECT_STREQ(strFormat("%d-%d", 1, 2).c_str(), "1-2");
}

TEST(DString, AppendsAndCopies) {
  DString s("ab");
  // append takes only the first 2 characters of "cdef". appendChar encodes a code point as UTF-8
  // (0x20AC takes three bytes), and a count repeats the character, with 0 appending nothing.
  s.append("cdef", 2).appendChar(0x20AC).appendChar('-', 3).appendChar('x', 0);
  EXPECT_STREQ(s.c_str(), "abcd\xE2\x82\xAC---");
  // Code points above 0x10FFFF are rejected.
  EXPECT_THROW(s.appendChar(0x110000), Exception);
  s.append(s.c_str() + 1, 2);  // from its own buffer, across a reallocation
  EXPECT_STREQ(s.c_str(), "abcd\xE2\x82\xAC---bc");

  DString copy(s);
  EXPECT_STREQ(copy.c_str(), s.c_str());
  // The copy reproduces the source's capacity, not just its text.
  EXPECT_EQ(copy.capacity(), s.capacity());
  DString empty;
  copy = empty;
  EXPECT_EQ(copy.c_str(), nullptr);
  EXPECT_EQ(copy.capacity(), 0);

  // The buffer moves into the String, leaving s null.
  String taken = s.takeString();
  EXPECT_STREQ(taken.c_str(), "abcd\xE2\x82\xAC---bc");
  EXPECT_EQ(s.c_str(), nullptr);
}

TEST(DString, ReplaceAndReplaceRange) {
  DString b("banana");
  // A null replacement deletes each match.
  b.replace("a", nullptr);
  EXPECT_STREQ(b.c_str(), "bnn");
  DString a("aaaa");
  // Matches do not overlap and the result is not rescanned: "aaaa" becomes "aa", not "a".
  a.replace("aa", "a");
  EXPECT_STREQ(a.c_str(), "aa");
  DString grow("x.y.z");
  grow.replace(".", "<dot>");
  EXPECT_STREQ(grow.c_str(), "x<dot>y<dot>z");
  DString none;
  none.replace("a", "b");
  EXPECT_EQ(none.c_str(), nullptr);

  DString r("abcdef");
  // Replaces the half-open range [2, 4), i.e. "cd", with "XYZ".
  r.replaceRange(2, 4, "XYZ");
  EXPECT_STREQ(r.c_str(), "abXYZef");
  // A start past the end leaves the string unchanged.
  r.replaceRange(4, 2, "Q");
  EXPECT_STREQ(r.c_str(), "abXYZef");
  r.replaceRange(0, 7, "");
  EXPECT_STREQ(r.c_str(), "");
  DString self("hello");
  // The source lies inside the string itself: "h" is replaced by "ello", giving "elloello".
  self.replaceRange(0, 1, self.c_str() + 1, 4);
  EXPECT_STREQ(self.c_str(), "elloello");
}

TEST(DStringDeathTest, EmptyFindIsFatal) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DString s;
  // An empty search string ends the process with code 1 and a message naming findLen.
  EXPECT_EXIT(s.appendReplaced("abc", "", "x"), testing::ExitedWithCode(1), "findLen");
}

TEST(DString, RepairsInvalidUtf8) {
  DString ok("fine \xC3\xA9");
  // Returns whether anything was changed; valid input is left alone.
  EXPECT_FALSE(ok.makeValidUtf8());
  DString bad(
      "a\xFF"
      "b");
  EXPECT_TRUE(bad.makeValidUtf8());
  EXPECT_STREQ(bad.c_str(),
               "a\xEF\xBF\xBD"
               "b");
  // The invalid byte becomes a three-byte sequence: 5 bytes plus the terminator gives exactly 6,
  // not a power of two.
  EXPECT_EQ(bad.capacity(), 6);
  bad.append("more text");
  EXPECT_STREQ(bad.c_str(),
               "a\xEF\xBF\xBD"
               "bmore text");
}

TEST(DString, QuotesArgumentsByTheWindowsRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a b\\", "\"a b\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"x\\\"y", "\"x\\\\\\\"y\""},
      {"tab\there", "\"tab\there\""},
      {"a\\\\b c", "\"a\\\\b c\""},
  };
  for (const Case& c : cases) {
    DString s;
    s.appendQuotedArg(c.arg);
    EXPECT_STREQ(s.c_str(), c.quoted) << c.arg;
  }
  DString line("prog");
  // Each quoted argument after existing text is preceded by a space. An empty argument still
  // appears as "".
  line.appendQuotedArg("two words").appendQuotedArg("");
  EXPECT_STREQ(line.c_str(), "prog \"two words\" \"\"");
}

TEST(DString, ExpandsVariables) {
  std::map<String, String> vars{
      {String("X"), String("1")}, {String("$"), String("D")}, {String("5"), String("five")}};
  setenv("NB_DSTRING_TEST_VAR", "env", 1);
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"a $ b", "a  b"},
      {"a$$b", "a$b"},
      {"$X.y", "1.y"},
      {"${X}y", "1y"},
      {"${}", "$"},
      {"${$}", "D"},
      {"$5", "five"},
      {"end$", "end"},
      {"$NB_DSTRING_TEST_VAR/${NB_DSTRING_TEST_VAR", "env/env"},
      {"$UNKNOWN_NB_VAR!", "!"},
      {"no refs", "no refs"},
  };
  for (const Case& c : cases) {
    DString out("old");
    expandVariables(out, c.text, &vars, false, true);
    EXPECT_STREQ(out.c_str(), c.expect) << c.text;
  }
  DString out;
  // With no map and both flags false, even the variable set in the environment expands to nothing.
  expandVariables(out, "$NB_DSTRING_TEST_VAR", nullptr, false, false);
  EXPECT_STREQ(out.c_str(), "");
  try {
    // With the fourth argument true, an unknown name throws instead of expanding to nothing.
    expandVariables(out, "a$UNKNOWN_NB_VAR", &vars, true, true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.str(), "unknown environment variable: UNKNOWN_NB_VAR");
  }
}

TEST(DString, WordWrapsForTerminals) {
  std::string words;
  for (int i = 0; i < 30; ++i)
    words += i ? " x" : "x";
  DString s(words.c_str());
  // Width 20 with indent 4: the first line fits ten x's (19 columns). Continuation lines start
  // with 4 spaces, leaving room for eight.
  s.wordWrap(20, 4);
  std::string text = s.c_str();
  EXPECT_EQ(text.substr(0, text.find('\n')), "x x x x x x x x x x");
  size_t pos = text.find('\n') + 1;
  std::string second = text.substr(pos, text.find('\n', pos) - pos);
  EXPECT_EQ(second, "    x x x x x x x x");

  DString mixed("  lead \xC3\xA9\xC3\xA9\xC3\xA9 word\nnext   line  \n\nend");
  // Leading spaces, runs of inner spaces and existing newlines are kept, and trailing spaces
  // before a newline are dropped. The multi-byte characters count by column, so "  lead " and the
  // following word fit in 12 columns.
  mixed.wordWrap(12, 2);
  EXPECT_STREQ(mixed.c_str(), "  lead \xC3\xA9\xC3\xA9\xC3\xA9\n  word\nnext   line\n\nend");

  DString longWord("a verylongwordthatdoesnotfit b");
  // A word longer than the width is put on its own line unbroken.
  longWord.wordWrap(10, 0);
  EXPECT_STREQ(longWord.c_str(), "a\nverylongwordthatdoesnotfit\nb");
}

}  // namespace
}  // namespace plat
