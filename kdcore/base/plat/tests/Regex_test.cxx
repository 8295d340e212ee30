/*
 * Tests the regex compiler and matcher. The compiler checks cover exact program words, class
 * ranges, error messages, nesting and loop-register limits, and the /.../ and s/../../ forms. The
 * matcher checks cover leftmost-first choice, ECMAScript's empty-iteration rule, assertions,
 * flags, invalid bytes, replacement templates, split, and linear running time. Small helpers wrap
 * each Regex call so results compare as plain vectors and strings.
 */
#include <plat/DString.h>
#include <plat/Regex.h>
#include <plat/RegexMatcher.h>
#include <plat/utf8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

std::vector<int32_t> words(const char* pattern, int flags = 0) {
  // In every program shown here, words 0 to 5 are the same prologue except word 5, which is the
  // negated anchoredStart, so the pattern's first instruction is at index 6.
  return Regex(pattern, flags).program().code;
}

std::string compileError(const char* pattern, int flags = 0) {
  // Returns the message, or "<compiled>" when no exception is thrown; these errors are expected to
  // carry an empty typeName.
  try {
    Regex re(pattern, flags);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.typeName(), "");
    return e.str();
  }
  return "<compiled>";
}

std::string replaceAll(const char* pattern, const char* text, const char* tmpl, int flags = 0) {
  DString out;
  Regex(pattern, flags).replaceAll(text, tmpl, out);
  // "<null>" marks output that stayed null.
  return out.c_str() ? out.c_str() : "<null>";
}

// Start and end offsets of the match, then of each group (-1 for a null group).
std::vector<int> findOffsets(const char* pattern, const char* text, int flags = 0) {
  Regex re(pattern, flags);
  std::vector<const char*> starts(re.groupCount()), ends(re.groupCount());
  const char* end = nullptr;
  const char* at = re.find(text, end, starts.data(), ends.data(), re.groupCount());
  if (!at) return {};
  // Offsets are byte positions from text; a group's pair is -1 when it took no part.
  std::vector<int> out{static_cast<int>(at - text), static_cast<int>(end - text)};
  for (int g = 0; g < re.groupCount(); ++g) {
    out.push_back(starts[g] ? static_cast<int>(starts[g] - text) : -1);
    out.push_back(ends[g] ? static_cast<int>(ends[g] - text) : -1);
  }
  return out;
}

std::vector<std::string> split(const char* pattern, const char* text) {
  std::vector<String> pieces;
  Regex(pattern).split(text, pieces);
  std::vector<std::string> out;
  for (const String& s : pieces)
    out.push_back(s.isNull() ? "<null>" : s.c_str());
  return out;
}

TEST(RegexCompile, ProgramWords) {
  // Exact layouts; any change in how code is emitted must update these vectors.
  EXPECT_EQ(words("ab"), (std::vector<int32_t>{2, 22, 0, 23, 0, -6, 3, 97, -9, 3, 98, 23, 1}));
  EXPECT_EQ(Regex("ab").program().anchoredStart, 6);
  EXPECT_EQ(words("a|b"),
            (std::vector<int32_t>{2, 22, 0, 23, 0, -9, 3, 97, -14, 21, 6, -12, 3, 98, 23, 1}));
  EXPECT_EQ(Regex("a|b").program().anchoredStart, 9);
  Regex group("(a)");
  EXPECT_EQ(group.program().code,
            (std::vector<int32_t>{2, 22, 0, 23, 0, -6, 24, 2, 1, -10, 3, 97, 23, 3, 23, 1}));
  EXPECT_EQ(group.program().anchoredStart, 6);
  EXPECT_EQ(group.groupCount(), 1);
  EXPECT_EQ(group.program().searchStart, 1);

  // The empty pattern: the prologue jumps straight to the final Save.
  EXPECT_EQ(words(""), (std::vector<int32_t>{2, 22, 0, 23, 0, -6, 23, 1}));
  // ignoreCase chooses CharFold; a surrogate pair escape is one code point.
  EXPECT_EQ(words("A", Regex::IgnoreCase)[6], Regex::CharFold);
  EXPECT_EQ(words("A")[6], Regex::Char);
  std::vector<int32_t> emoji = words("\\uD83D\\uDE00");
  EXPECT_EQ(emoji[6], Regex::Char);
  EXPECT_EQ(emoji[7], 0x1F600);
}

TEST(RegexCompile, ClassRanges) {
  // Word 7 holds the number of ranges, and the ranges follow from word 8 as low/high pairs.
  auto ranges = [](const char* pattern) {
    std::vector<int32_t> w = words(pattern);
    EXPECT_EQ(w[6], Regex::Class);
    return std::vector<int32_t>(w.begin() + 8, w.begin() + 8 + 2 * w[7]);
  };
  EXPECT_EQ(ranges("[a-]"), (std::vector<int32_t>{'a', 'a', '-', '-'}));
  EXPECT_EQ(ranges("[\\d-z]"), (std::vector<int32_t>{'0', '9', '-', '-', 'z', 'z'}));
  // A class escape before a hyphen takes the next atom with it, never starting a range there.
  EXPECT_EQ(ranges("[\\d-a-z]"),
            (std::vector<int32_t>{'0', '9', '-', '-', 'a', 'a', '-', '-', 'z', 'z'}));
  EXPECT_EQ(ranges("[\\d-]"), (std::vector<int32_t>{'0', '9', '-', '-'}));
  EXPECT_FALSE(Regex("[\\d-a-z]").contains("m"));
  // A reversed range is kept as it is and matches nothing, as the contains check after it shows.
  EXPECT_EQ(ranges("[z-a]"), (std::vector<int32_t>{'z', 'a'}));
  EXPECT_EQ(ranges("[\\b\\]\\-]"), (std::vector<int32_t>{8, 8, ']', ']', '-', '-'}));
  EXPECT_FALSE(Regex("[z-a]").contains("abcz"));
  // "[]" matches nothing, while "[^]" matches any code point, line breaks included.
  EXPECT_FALSE(Regex("[]").contains("abc"));
  EXPECT_TRUE(Regex("^[^]$").fullMatch("\n"));
}

TEST(RegexCompile, Errors) {
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"a)b", "trailing characters: \")b\""},
      {"a{2}", "unsupported UNSAFE counted quantifier"},
      {"(a)\\1", "unsupported UNSAFE backreference"},
      {"(?=a)", "unsupported lookahead assertion '(?=...'"},
      {"(?!a)", "unsupported lookahead assertion '(?!...'"},
      {"(?<a)", "unexpected metacharacter '?'"},
      {"a**", "unexpected metacharacter '*'"},
      {"^*", "unexpected metacharacter '*'"},
      {"a+?+", "unexpected metacharacter '+'"},
      {"]", "unexpected metacharacter ']'"},
      {"(a", "expected closing ')'"},
      {"[a", "expected closing ']'"},
      {"a\\", "unterminated escape sequence"},
      {"\\01", "illegal decimal escape sequence"},
      {"\\k", "invalid escape sequence '\\k'"},
      {"[\\k]", "invalid class escape sequence '\\k'"},
      {"[\\1]", "invalid class escape sequence '\\1'"},
      {"\\c1", "expected control letter after '\\c'"},
      {"\\xg0", "expected hex escape after '\\x'"},
      {"\\u12", "expected Unicode escape after '\\u'"},
      {"\\uDE00", "unexpected low surrogate"},
      {"\\uD83Dx", "expected low surrogate after high surrogate"},
      {"\\uD83D\\u0041", "expected low surrogate after high surrogate"},
  };
  // Messages are compared as exact text, so any rewording breaks these cases.
  for (const Case& c : cases)
    EXPECT_EQ(compileError(c.pattern), c.message) << c.pattern;

  // The invalid UTF-8 is reported as BadUtf8 even though the pattern is also unbalanced.
  try {
    Regex re("a\xC3(");
    FAIL();
  } catch (const BadUtf8& e) {
    EXPECT_STREQ(e.str(), "Bad UTF-8 string");
  }
}

TEST(RegexCompile, NestingLimitOfQuantifiedEmptyMatches) {
  // Wraps "a?" in n optional groups, each a quantified piece that can match empty and so needs a
  // loop register: 4 levels fit and 5 are refused.
  auto nested = [](int n) {
    std::string p = "a?";
    for (int i = 0; i < n; ++i)
      p = "(?:" + p + ")?";
    return p;
  };
  EXPECT_EQ(Regex(nested(4).c_str()).program().loopRegisters, 4);
  EXPECT_EQ(compileError(nested(5).c_str()), "unsupported depth of nested expressions");
  // Side by side they share registers.
  EXPECT_EQ(Regex((nested(4) + nested(4)).c_str()).program().loopRegisters, 4);
  // Quantifiers on pieces that cannot match empty need no register.
  EXPECT_EQ(Regex("(?:a|b)*c+").program().loopRegisters, 0);
}

TEST(RegexCompile, NestingLimit) {
  // Sixteen nested groups compile; the seventeenth level is refused.
  std::string sixteen = std::string(16, '(') + "a" + std::string(16, ')');
  std::string seventeen = std::string(17, '(') + "a" + std::string(17, ')');
  EXPECT_EQ(Regex(sixteen.c_str()).groupCount(), 16);
  EXPECT_EQ(compileError(seventeen.c_str()), "unsupported depth of nested expressions");
  // Depth is given back when a group ends, so siblings do not add up.
  std::string siblings;
  for (int i = 0; i < 20; ++i)
    siblings += "(?:(a))";
  EXPECT_EQ(Regex(siblings.c_str()).groupCount(), 20);
}

TEST(RegexCompile, DelimitedForms) {
  const char* text = "/ab/i;";
  const char* cursor = text;
  // The cursor stops just after the flags, leaving the rest for the caller.
  Regex re = Regex::parseDelimited(cursor);
  EXPECT_EQ(*cursor, ';');
  EXPECT_EQ(re.flags(), Regex::IgnoreCase);
  EXPECT_TRUE(re.fullMatch("AB"));

  cursor = "/a[/]b/";
  // A '/' inside a class needs no escape.
  Regex slash = Regex::parseDelimited(cursor);
  EXPECT_EQ(*cursor, '\0');
  EXPECT_TRUE(slash.fullMatch("a/b"));

  cursor = "/a.c/ms rest";
  Regex flags = Regex::parseDelimited(cursor);
  EXPECT_EQ(flags.flags(), Regex::Multiline | Regex::DotAll);
  EXPECT_TRUE(flags.fullMatch("a\nc"));
  EXPECT_STREQ(cursor, " rest");

  auto error = [](const char* text) -> std::string {
    const char* c = text;
    try {
      Regex::parseDelimited(c);
    } catch (const Exception& e) {
      return e.str();
    }
    return "<compiled>";
  };
  // g and y are refused as unsupported, while a repeated i or the u flag is invalid.
  EXPECT_EQ(error("ab/"), "expected '/'-delimited regex");
  EXPECT_EQ(error("/ab/gi"), "unsupported flag 'g'");
  EXPECT_EQ(error("/ab/y"), "unsupported flag 'y'");
  EXPECT_EQ(error("/ab/ii"), "invalid flag 'i'");
  EXPECT_EQ(error("/ab/u"), "invalid flag 'u'");
  EXPECT_EQ(error("/ab"), "expected terminating '/'");
  EXPECT_EQ(error("/a[b/"), "expected terminating ']'");
  EXPECT_EQ(error("/ab\\"), "unterminated escape sequence");
  EXPECT_EQ(error("/a\nb/"), "illegal line break in literal");
  EXPECT_EQ(error("/a)b/"), "trailing characters: \")b\"");

  String replacement;
  cursor = "s/(\\w+)@/\\$1-\\x41\\/\\n/m.";
  // In the replacement, "\$" becomes "$", "\x41" becomes "A", "\/" becomes "/" and "\n" becomes a
  // line break.
  Regex sub = Regex::parseSubstitution(cursor, replacement);
  EXPECT_STREQ(replacement.c_str(), "$1-A/\n");
  EXPECT_EQ(sub.flags(), Regex::Multiline);
  EXPECT_STREQ(cursor, ".");

  auto subError = [](const char* text) -> std::string {
    const char* c = text;
    String r;
    try {
      Regex::parseSubstitution(c, r);
    } catch (const Exception& e) {
      return e.str();
    }
    return "<compiled>";
  };
  EXPECT_EQ(subError("/a/b/"), "expected 's/../../' substitution");
  EXPECT_EQ(subError("s/a/b"), "expected terminating '/'");
  EXPECT_EQ(subError("s/a/\\q/"), "invalid escape sequence '\\q'");
  EXPECT_EQ(subError("s/a/b/g"), "unsupported flag 'g'");
}

TEST(RegexMatch, LeftmostFirst) {
  // Alternatives are tried in order and the first success wins, so "a|ab" stops at "a"; "a*" on
  // "baa" takes the empty match at 0 rather than "aa" at 1.
  EXPECT_EQ(findOffsets("a|ab", "ab"), (std::vector<int>{0, 1}));
  EXPECT_EQ(findOffsets("ab|a", "ab"), (std::vector<int>{0, 2}));
  EXPECT_EQ(findOffsets("a*?", "aaa"), (std::vector<int>{0, 0}));
  EXPECT_EQ(findOffsets("a*", "baa"), (std::vector<int>{0, 0}));
  EXPECT_EQ(findOffsets("a+", "baa"), (std::vector<int>{1, 3}));
  EXPECT_EQ(findOffsets("a(b)?", "ac"), (std::vector<int>{0, 1, -1, -1}));
  // Group 1 takes "a", then group 2 takes its second branch "bcd", leaving group 3 empty at 4.
  EXPECT_EQ(findOffsets("(a|ab)(c|bcd)(d*)", "abcd"), (std::vector<int>{0, 4, 0, 1, 1, 4, 4, 4}));
  // Groups inside a loop are reset on each iteration, as in ECMAScript.
  EXPECT_EQ(findOffsets("(?:(a)|(b))+", "ab"), (std::vector<int>{0, 2, -1, -1, 1, 2}));
}

// An iteration beyond a quantifier's minimum that matches empty fails, as in ECMAScript, so
// the quantifier's preference falls to a longer iteration or to stopping (results from node).
TEST(RegexMatch, IterationsMatchingEmptyFail) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<int> offsets;
  };
  const Case cases[] = {
      {"(?:a*?)?", "aa", {0, 1}},
      {"(|a)+", "aa", {0, 2, 1, 2}},
      {"(a*?)*", "aaa", {0, 3, 2, 3}},
      {"(a*)*", "b", {0, 0, -1, -1}},
      {"(a|)*", "aab", {0, 2, 1, 2}},
      {"(a*?)+", "aa", {0, 2, 1, 2}},
      {"(a*)+", "b", {0, 0, 0, 0}},
      {"(?:a?"
       "?)+?b",
       "aab",
       {0, 3}},
      {"(\\b|a)*", "aa", {0, 2, 1, 2}},
      {"((a)|b*?)*c", "abc", {0, 3, 1, 2, -1, -1}},
      {"(?:(?:|a)+)*", "aa", {0, 2}},
      {"(?:(|a)+|b)*c", "abac", {0, 4, 2, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findOffsets(c.pattern, c.text), c.offsets) << c.pattern << " on " << c.text;
  // Only a search needs the registers: the other operations agree with it.
  EXPECT_TRUE(Regex("(?:a*?)?").fullMatch("a"));
  EXPECT_TRUE(Regex("(|a)+b").contains("aab"));
  DString out;
  // "aa" matches at 0, then empty matches before "b" and at the end.
  Regex("(|a)+").replaceAll("aab", "[$&]", out);
  EXPECT_STREQ(out.c_str(), "[aa][]b[]");
  EXPECT_TRUE(findOffsets("x", "abc").empty());
}

TEST(RegexMatch, FullMatchAndContains) {
  EXPECT_TRUE(Regex("a+").fullMatch("aaa"));
  EXPECT_FALSE(Regex("a+").fullMatch("aab"));
  EXPECT_TRUE(Regex("").fullMatch(""));
  EXPECT_FALSE(Regex("").fullMatch("a"));
  const char* text = "abc";
  // The explicit end pointer limits matching to "ab".
  EXPECT_TRUE(Regex("ab").fullMatch(text, text + 2));
  EXPECT_TRUE(Regex("b").contains("abc"));
  EXPECT_FALSE(Regex("d").contains("abc"));
  EXPECT_TRUE(Regex("").contains(""));
  // An invalid byte does not stop the scan from finding the digit after it.
  EXPECT_TRUE(
      Regex("\\d").contains("x\xFF"
                            "7"));
}

TEST(RegexMatch, AssertionsAndFlags) {
  EXPECT_FALSE(Regex("^b").contains("a\nb"));
  EXPECT_TRUE(Regex("^b", Regex::Multiline).contains("a\nb"));
  // With Multiline, ^ also matches after U+2028, and $ also matches before "\r".
  EXPECT_TRUE(Regex("^b", Regex::Multiline)
                  .contains("a\xE2\x80\xA8"
                            "b"));  // U+2028
  EXPECT_FALSE(Regex("a$").contains("a\rb"));
  EXPECT_TRUE(Regex("a$", Regex::Multiline).contains("a\rb"));
  EXPECT_TRUE(Regex("\\bfoo\\b").contains("a foo."));
  EXPECT_FALSE(Regex("\\bfoo\\b").contains("afoo"));
  EXPECT_TRUE(Regex("\\Boo").contains("foo"));
  EXPECT_FALSE(Regex(".").fullMatch("\n"));
  EXPECT_TRUE(Regex(".", Regex::DotAll).fullMatch("\n"));
  EXPECT_TRUE(Regex(".").fullMatch("\xE2\x82\xAC"));  // one code point, three bytes
  EXPECT_TRUE(Regex("[a-z]+", Regex::IgnoreCase).fullMatch("HeLLo"));
  EXPECT_TRUE(Regex("[A-Z]+", Regex::IgnoreCase).fullMatch("hello"));
  EXPECT_TRUE(Regex("hello", Regex::IgnoreCase).fullMatch("HELLO"));
  EXPECT_FALSE(Regex("[^a]", Regex::IgnoreCase).fullMatch("A"));
  EXPECT_FALSE(Regex("\xC3\xA9", Regex::IgnoreCase).fullMatch("\xC3\x89"));  // ASCII only
  // An invalid byte in the text is one code point that only the negated forms accept.
  EXPECT_TRUE(
      Regex("a.b").fullMatch("a\xFF"
                             "b"));
  EXPECT_TRUE(
      Regex("a\\Wb").fullMatch("a\xFF"
                               "b"));
  EXPECT_FALSE(Regex("a[\\x00-\\uFFFF]b")
                   .fullMatch("a\xFF"
                              "b"));
}

TEST(RegexMatch, FirstGroupOfUserAgent) {
  Regex locale(";\\s*(\\w+(?:[-_]\\w+)?)\\)");
  // Returns group 1 of the first match, and null when nothing matches or group 1 is unset.
  String lang = locale.firstGroup("Mozilla/5.0 (Windows NT 10.0; Win64; en_US)");
  EXPECT_STREQ(lang.c_str(), "en_US");
  EXPECT_TRUE(locale.firstGroup("no locale here").isNull());
  EXPECT_TRUE(Regex("a(b)?").firstGroup("ac").isNull());
}

TEST(RegexReplace, Templates) {
  EXPECT_EQ(replaceAll("[^A-Za-z0-9]", "Acme Co. S\xC3\xA0rl", "_"), "Acme_Co__S_rl");
  // Empty matches occur at every position: "x*" on "abc" gives four. With "b*", the empty match at
  // 2 right after "b" still counts, giving "-a--c-".
  EXPECT_EQ(replaceAll("x*", "abc", "-"), "-a-b-c-");
  EXPECT_EQ(replaceAll("b*", "abc", "-"), "-a--c-");
  EXPECT_EQ(replaceAll("(a)(b)", "ab", "$2$1"), "ba");
  // References past the group count, "$0" and a trailing "$" stay literal; "$$" gives one "$".
  EXPECT_EQ(replaceAll("(a)(b)", "ab", "$3"), "$3");
  EXPECT_EQ(replaceAll("(a)(b)", "ab", "$$"), "$");
  EXPECT_EQ(replaceAll("(a)(b)", "ab", "$0$"), "$0$");
  EXPECT_EQ(replaceAll("b", "abc", "[$`|$&|$']"), "a[a|b|c]c");
  EXPECT_EQ(replaceAll("a(x)?", "ab", "<$1>"), "<>b");
  EXPECT_EQ(replaceAll("q", "", "-"), "");

  DString first;
  Regex("o").replaceFirst("foo boo", "0", first);
  EXPECT_STREQ(first.c_str(), "f0o boo");
  DString onlyExpansions;
  // With these arguments, the output holds only the expansions of the first two matches, with no
  // text copied between or after them.
  Regex("(\\d)").replace("a1b2c3", "<$1>", onlyExpansions, false, 2);
  EXPECT_STREQ(onlyExpansions.c_str(), "<1><2>");
}

// After an empty match the search moves on by a whole character, so the pieces copied between
// matches never split a UTF-8 sequence.
TEST(RegexReplace, EmptyMatchesKeepUtf8Whole) {
  std::string out = replaceAll("x*", "\xC3\xA9\xF0\x9F\x98\x80", "-");
  EXPECT_EQ(out, "-\xC3\xA9-\xF0\x9F\x98\x80-");
  EXPECT_TRUE(isValidUtf8(out.c_str()));
  EXPECT_EQ(split("x*", "\xC3\xA9\xC3\xA8"), (std::vector<std::string>{"\xC3\xA9", "\xC3\xA8"}));
}

TEST(RegexSplit, Pieces) {
  // Capture groups are inserted between pieces, with unset ones as null.
  EXPECT_EQ(split("(\\d)", "a1b2c"), (std::vector<std::string>{"a", "1", "b", "2", "c"}));
  EXPECT_EQ(split(",", ""), (std::vector<std::string>{""}));
  // A pattern that can match empty gives no pieces for empty text, while "," on "" gives one empty
  // piece.
  EXPECT_TRUE(split("x*", "").empty());
  EXPECT_EQ(split("x*", "abc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split(",", ",a,"), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(split("(x)|(y)", "1x2y3"),
            (std::vector<std::string>{"1", "x", "<null>", "2", "<null>", "y", "3"}));
}

// The matcher enters each program index at most once per text position, so patterns that
// make a backtracking engine explode stay linear: the work per byte does not grow with the
// text.
TEST(RegexMatch, PathologicalPatternsStayLinear) {
  struct Case {
    const char* pattern;
    char fill;
  } cases[] = {{"(a|aa)*b", 'a'}, {"(a*)*b", 'a'}, {"(x+x+)+y", 'x'}, {"(.*a){1}", 'a'}};
  for (const Case& c : cases) {
    if (std::strchr(c.pattern, '{')) continue;  // refused outright, nothing to run
    Regex re(c.pattern);
    uint64_t perByte[2];
    int sizes[2] = {10000, 100000};
    for (int i = 0; i < 2; ++i) {
      std::string text(sizes[i], c.fill);
      const auto& program = re.program();
      // Registers are the match start and end plus a pair per group.
      Regex::Matcher m(program, program.searchStart, 2 + 2 * re.groupCount(), text.data(),
                       text.data() + text.size());
      EXPECT_FALSE(m.run(text.data(), Regex::Matcher::Mode::Search));
      // Entering each program index once per position bounds the steps at (words+1)×(bytes+1).
      uint64_t bound = (program.code.size() + 1) * (text.size() + 1);
      EXPECT_LE(m.steps(), bound) << c.pattern;
      perByte[i] = m.steps() / text.size();
    }
    // Equal integer steps per byte at 10,000 and 100,000 bytes show that cost does not grow with
    // length.
    EXPECT_EQ(perByte[0], perByte[1]) << c.pattern;
  }
  // The skipped fourth case is refused at compile time instead.
  EXPECT_EQ(compileError("(.*a){1}"), "unsupported UNSAFE counted quantifier");
}

}  // namespace
}  // namespace plat
