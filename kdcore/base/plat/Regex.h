// Regular expressions: a safe, linear-time subset of ECMAScript syntax over UTF-8 text.
//
// A pattern compiles to a small program of 32-bit words that a thread-list matcher runs over
// the text once, so matching never backtracks and costs at most program length times text
// length. Constructs that would need backtracking (back-references, counted quantifiers,
// look-around) are refused at compile time. Results follow leftmost-first priority, as in
// ECMAScript: the leftmost match wins, and among those the one its alternatives and
// quantifiers prefer. As in ECMAScript, an iteration of a quantifier beyond its minimum fails
// when it matches empty: (?:a*?)? on "aa" finds "a", (|a)+ finds "aa". A search tells such
// iterations apart with one register per level of nesting of quantified atoms that can match
// empty, which may double the work per level; more than four such levels are refused
// ("unsupported depth of nested expressions").

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdr {
class OutStream;
}

namespace plat {

class DString;

class Regex {
 public:
  enum Flag { DotAll = 1, Multiline = 2, IgnoreCase = 4 };

  // Instruction codes. A word of 0 or less is a jump to minus its value.
  enum Op : int32_t {
    Jump = 0,
    AnyButLineBreak = 1,
    Any = 2,
    Char = 3,      // code point
    CharFold = 4,  // code point, ASCII letters compared case-insensitively
    Class = 5,     // n, then n pairs low, high
    NotClass = 6,  // n, then n pairs low, high
    LineStart = 11,
    LineEnd = 12,
    WordBoundary = 13,
    NotWordBoundary = 14,
    Split = 21,            // target: tried before pc + 2
    SplitLazy = 22,        // target: tried after pc + 2
    Save = 23,             // slot
    Group = 24,            // slot, count of following slots to reset
    NonCaptureGroup = 25,  // first slot, count of slots to reset
    LoopEnter = 26,        // register: an iteration that must not match empty starts here
    LoopCheck = 27         // register: fails when the iteration matched empty
  };

  struct Program {
    std::vector<int32_t> code;
    int anchoredStart = 0;
    int searchStart = 1;
    int groupCount = 0;
    int flags = 0;
    int depth = 0;
    int loopRegisters = 0;  // levels of quantified atoms that can match empty
    bool delimited = false;
  };

  class Matcher;

  // Compiles the whole pattern; throws plat::Exception (plat::BadUtf8 for invalid UTF-8).
  explicit Regex(const char* pattern, int flags = 0);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // "/pattern/flags" at the cursor; the cursor is left after the flags.
  static Regex parseDelimited(const char*& cursor);
  // "s/pattern/replacement/flags" at the cursor; the replacement is stored with its escapes
  // resolved and the cursor is left after the flags.
  static Regex parseSubstitution(const char*& cursor, String& replacement);

  int flags() const { return program_->flags; }
  int groupCount() const { return program_->groupCount; }
  const Program& program() const { return *program_; }

  // Texts are UTF-8; a null end means up to the NUL. Invalid sequences in a text are matched
  // as one code point that only ".", "[^...]" and \D, \S, \W accept.

  bool fullMatch(const char* text, const char* end = nullptr) const;
  bool contains(const char* text, const char* end = nullptr) const;
  // The start of the leftmost match, or null. end: in, the text end (null: up to the NUL); out,
  // the match end, or null without a match. Group k (1 to n) goes to starts[k - 1] and
  // ends[k - 1], null when it did not take part.
  const char* find(const char* text, const char*& end, const char** starts = nullptr,
                   const char** ends = nullptr, int n = 0) const;
  // The text of group 1 of the first match; null without a match or when group 1 is unset.
  String firstGroup(const char* text) const;

  // Appends to out the expansion of tmpl for each of up to maxReplacements successive matches;
  // with copyUnmatched also the text between and around them. In tmpl, $$ is a dollar sign,
  // $& the match, $` and $' the text before and after it, $1.. the groups.
  void replace(const char* text, const char* tmpl, DString& out, bool copyUnmatched,
               int maxReplacements) const;
  void replaceAll(const char* text, const char* tmpl, DString& out) const {
    replace(text, tmpl, out, true, 2147483647);
  }
  void replaceFirst(const char* text, const char* tmpl, DString& out) const {
    replace(text, tmpl, out, true, 1);
  }
  // Appends the pieces of text between matches and, after each piece, the groups of the match
  // that ended it (a null string for a group that did not take part).
  void split(const char* text, std::vector<String>& out) const;

  // A pattern that matches exactly text. forDelimited also escapes "/" and line breaks so the
  // pattern can stand between slashes.
  static String quote(const char* text, bool forDelimited = false);
  static void writeQuoted(rdr::OutStream& out, const char* text, bool forDelimited = false);

 private:
  Regex();

  std::unique_ptr<Program> program_;
};

}  // namespace plat
