#include <plat/WildcardMatch.h>

#include <cctype>

namespace plat {

bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive) {
  if (!pattern || !text) return false;
  auto same = [caseSensitive](char a, char b) {
    if (caseSensitive) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  // Greedy with a single backtrack point: on a mismatch only the last '*' needs to take one more
  // character, which keeps the match linear in practice instead of exponential in the stars.
  const char* p = pattern;
  const char* t = text;
  const char* afterStar = nullptr;
  const char* starText = nullptr;
  while (*t) {
    if (*p == '*') {
      while (*p == '*')
        ++p;
      afterStar = p;
      starText = t;
    } else if (*p && same(*p, *t)) {
      ++p;
      ++t;
    } else if (afterStar) {
      p = afterStar;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (*p == '*')
    ++p;
  return *p == '\0';
}

}  // namespace plat
