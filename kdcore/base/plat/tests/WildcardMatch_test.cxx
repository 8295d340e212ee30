/*
 * Table tests of plat::wildcardMatch: '*' matches any run of characters including none, other
 * characters including '?' match only themselves, the flag selects case sensitivity, and a null
 * pattern or text gives no match. A second test checks that a pattern with many stars against a
 * long text still gives the right answer.
 */
#include <plat/WildcardMatch.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool caseSensitive;
  bool matches;
};

TEST(WildcardMatch, Table) {
  const MatchCase cases[] = {
      {"*", "", true, true},
      {"*", "Anything at all", true, true},
      {"", "", true, true},
      {"", "a", true, false},
      {"a", "", true, false},
      {nullptr, "a", true, false},
      {"a", nullptr, true, false},
      {"*", nullptr, true, false},
      {"Tim*Manager", "TimerManager", true, true},
      {"tim*manager", "TimerManager", false, true},
      {"tim*manager", "TimerManager", true, false},
      {"threading", "Threading", false, true},
      {"Tim*Manager", "TimManager", true, true},
      {"Tim*Manager", "TimerManagers", true, false},
      {"a*b*c", "abc", true, true},
      {"a*b*c", "acb", true, false},
      {"a**", "a", true, true},
      {"*a", "ba", true, true},
      {"*a", "ab", true, false},
      {"a*", "abc", true, true},
      {"*aab", "aaab", true, true},
      {"*ab*ab", "xabyab", true, true},
      {"*ab*ab", "xabyac", true, false},
      {"a?c", "abc", true, false},
      {"a?c", "a?c", true, true},
  };
  for (const MatchCase& c : cases) {
    // A null char* cannot be streamed, so the message prints (null) for it.
    EXPECT_EQ(plat::wildcardMatch(c.pattern, c.text, c.caseSensitive), c.matches)
        << (c.pattern ? c.pattern : "(null)") << " vs " << (c.text ? c.text : "(null)");
  }
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // A naive recursive matcher takes exponential time here.
  std::string pattern;
  for (int i = 0; i < 30; ++i)
    pattern += "*a";
  pattern += "*b";
  std::string text(200, 'a');
  // Without the final 'b' there is no match; once it is appended, the last star and 'b' complete
  // the match.
  EXPECT_FALSE(plat::wildcardMatch(pattern.c_str(), text.c_str(), true));
  EXPECT_TRUE(plat::wildcardMatch(pattern.c_str(), (text + "b").c_str(), true));
}

}  // namespace
