// Differential test: generated patterns of the safe subset and texts run through our engine and
// through Node's RegExp (in "u" mode, which works on code points as we do). Both must agree on
// whole-text matching, containment, the first match with its groups, replace-all and split.

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/Regex.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

namespace plat {
namespace {

using test::hex;

// Builds random patterns by recursive descent, from alternation through sequence and element to
// atom, tracking whether each piece can match empty so quantifiers are only placed where
// ECMAScript accepts them. The fixed seed passed in yields the same cases every run.
class PatternGenerator {
 public:
  explicit PatternGenerator(uint32_t seed) : rng_(seed) {}

  std::string pattern() { return alternation(0).text; }

  // 0 to 11 pieces, including multibyte UTF-8 and line terminators, so dot, anchors and word
  // boundaries meet awkward input.
  std::string text() {
    static const char* const pieces[] = {"a",  "b", "c", "A", "B",        " ",
                                         "\n", "1", "_", "-", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                         "\r", ".", "ab"};
    std::string t;
    for (int n = pick(12); n > 0; --n)
      t += pieces[pick(std::size(pieces))];
    return t;
  }

  // Each flag is added independently with a one-in-three chance.
  std::string flags() {
    std::string f;
    if (pick(3) == 0) f += 'i';
    if (pick(3) == 0) f += 'm';
    if (pick(3) == 0) f += 's';
    return f;
  }

  std::string replacement() {
    // A template may name group 2 when the pattern has fewer groups, which exercises out-of-range
    // references.
    static const char* const templates[] = {"-", "[$&]", "<$1>", "$$", "$`|$'", "", "$2$1"};
    return templates[pick(std::size(templates))];
  }

 private:
  // A piece of pattern and whether it can match the empty string (quantifiers on such pieces
  // need ECMAScript's rule that an iteration beyond the minimum must not match empty).
  struct Piece {
    std::string text;
    bool nullable;
  };

  int pick(size_t n) { return static_cast<int>(rng_() % n); }

  Piece alternation(int depth) {
    Piece p = sequence(depth);
    // Each extra branch comes with a one-in-four chance below depth 3; the result can match empty
    // if any branch can.
    while (depth < 3 && pick(4) == 0) {
      Piece q = sequence(depth);
      p = {p.text + "|" + q.text, p.nullable || q.nullable};
    }
    return p;
  }

  Piece sequence(int depth) {
    // Starts nullable so an empty sequence counts as matching empty; it stays nullable only while
    // every element is.
    Piece p{"", true};
    for (int n = pick(4); n > 0; --n) {
      Piece e = element(depth);
      p = {p.text + e.text, p.nullable && e.nullable};
    }
    return p;
  }

  Piece element(int depth) {
    // Assertions take no quantifier in ECMAScript's "u" mode.
    static const char* const assertions[] = {"^", "$", "\\b", "\\B"};
    if (pick(8) == 0) return {assertions[pick(std::size(assertions))], true};
    Piece atom = this->atom(depth);
    static const char* const quantifiers[] = {"*", "+", "?", "*?", "+?", "??"};
    if (pick(3) == 0) {
      int q = pick(std::size(quantifiers));
      atom.text += quantifiers[q];
      // Indexes 1 and 4 are "+" and "+?", which keep the atom's own nullability; the rest allow
      // zero iterations.
      atom.nullable = atom.nullable || (q != 1 && q != 4);
    }
    return atom;
  }

  Piece atom(int depth) {
    static const char* const atoms[] = {
        "a",   "b",     "c",       "A",     "\xC3\xA9", "\xF0\x9F\x98\x80",
        ".",   "\\d",   "\\w",     "\\s",   "\\W",      "\\D",
        "\\S", "[abc]", "[^a]",    "[a-c]", "[\\w-]",   "[^\\s]",
        "\\n", "\\x41", "\\u00e9", "-",     "[\\d\\-]", "[\\uD83D\\uDE00b]",
        "\\.", "1",     "_",       " ",     "[]",       "[^]"};
    // Below depth 3, four extra slots choose a group, with odd k capturing and even k not; at
    // depth 3 no group can be chosen, which ends the recursion.
    int k = depth < 3 ? pick(std::size(atoms) + 4) : pick(std::size(atoms));
    if (k >= static_cast<int>(std::size(atoms))) {
      const char* open = k % 2 ? "(" : "(?:";
      Piece inner = alternation(depth + 1);
      return {open + inner.text + ")", inner.nullable};
    }
    // Every listed atom, "[]" included, needs at least one character.
    return {atoms[k], false};
  }

  std::mt19937 rng_;
};

// Produces one line per case in the format the node script prints, so the two can be compared as
// strings: fullMatch, contains, first-match offsets with "~" for unset groups, the replace-all
// result, and the split pieces.
std::string ours(const std::string& p, const std::string& f, const std::string& t,
                 const std::string& r) {
  int flags = 0;
  // Any letter other than i or m maps to DotAll; the generator only yields i, m and s.
  for (char c : f)
    flags |= c == 'i' ? Regex::IgnoreCase : c == 'm' ? Regex::Multiline : Regex::DotAll;
  Regex re(p.c_str(), flags);
  std::ostringstream line;
  line << re.fullMatch(t.c_str()) << ' ' << re.contains(t.c_str()) << ' ';
  std::vector<const char*> starts(re.groupCount()), ends(re.groupCount());
  const char* end = nullptr;
  const char* at = re.find(t.c_str(), end, starts.data(), ends.data(), re.groupCount());
  if (!at) {
    line << '-';
  } else {
    line << at - t.c_str() << ',' << end - t.c_str();
    for (int g = 0; g < re.groupCount(); ++g) {
      if (starts[g])
        line << ',' << starts[g] - t.c_str() << ',' << ends[g] - t.c_str();
      else
        line << ",~";
    }
  }
  DString replaced;
  re.replaceAll(t.c_str(), r.c_str(), replaced);
  // A null result is treated as empty, so both print ".".
  std::string rep = replaced.c_str() ? replaced.c_str() : "";
  line << ' ' << (rep.empty() ? "." : hex(rep)) << ' ';
  std::vector<String> pieces;
  re.split(t.c_str(), pieces);
  if (pieces.empty()) line << '-';
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) line << ',';
    if (pieces[i].isNull())
      line << '~';
    else
      line << (*pieces[i].c_str() ? hex(pieces[i].c_str()) : ".");
  }
  return line.str();
}

struct Case {
  std::string pattern, flags, text, replacement;
};

TEST(RegexNode, AgreesWithEcmaScript) {
  PatternGenerator gen(20240613);
  std::vector<Case> cases;
  for (int i = 0; i < 4000; ++i) {
    // Braced initialisation evaluates left to right, so reordering these calls changes every
    // generated case.
    Case c{gen.pattern(), gen.flags(), gen.text(), gen.replacement()};
    // Case-insensitive matching folds ASCII letters only; keep other cased letters out.
    if (c.flags.find('i') != std::string::npos &&
        (c.pattern.find("\xC3\xA9") != std::string::npos ||
         c.pattern.find("u00e9") != std::string::npos ||
         c.text.find("\xC3\xA9") != std::string::npos))
      continue;
    cases.push_back(c);
  }

  std::ostringstream f;
  // A lone "-" stands for an empty field, so each line still has four space-separated fields.
  auto field = [](const std::string& s) { return s.empty() ? std::string("-") : hex(s); };
  for (const Case& c : cases)
    f << field(c.pattern) << ' ' << field(c.flags) << ' ' << field(c.text) << ' '
      << field(c.replacement) << '\n';
  std::string script = std::string(NB_SOURCE_ROOT) + "/kdcore/base/plat/tests/regex_node.js";
  test::PeerRun run = test::runOnCases("node '" + script + "'", f.str());
  // The script must print exactly one line per case, in case order.
  ASSERT_EQ(run.status, 0) << "node failed; is Debian's nodejs installed?";

  std::istringstream lines(run.out);
  int failures = 0, skipped = 0;
  for (const Case& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    std::string actual;
    // A thrown error becomes "error " plus its message, so node must report the same text for the
    // two to agree.
    try {
      actual = ours(c.pattern, c.flags, c.text, c.replacement);
    } catch (const Exception& e) {
      actual = std::string("error ") + e.str();
    }
    // Skipped cases are counted but not compared; the check below keeps skips under 5% so the test
    // cannot pass by skipping.
    if (expected == "skip") {
      ++skipped;
      continue;
    }
    // Only the first 20 mismatches are printed, but all of them are counted.
    if (actual != expected && ++failures <= 20)
      ADD_FAILURE() << "pattern /" << c.pattern << "/" << c.flags << " text \"" << c.text
                    << "\" template \"" << c.replacement << "\"\n  node: " << expected
                    << "\n  ours: " << actual;
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
  EXPECT_LT(skipped, static_cast<int>(cases.size()) / 20);
}

}  // namespace
}  // namespace plat
