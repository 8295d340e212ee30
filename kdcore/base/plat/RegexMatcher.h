// The state of one run of a compiled regular expression over a text: a thread-list
// simulation that walks the text once. Every program index is entered at most once per text
// position (in a search, once per set of loop registers holding that position), which bounds
// the work by program length times text length (times that number of sets).

#pragma once

#include <plat/Regex.h>
#include <plat/SmallVector.h>

#include <cstdint>
#include <vector>

namespace plat {

class Regex::Matcher {
 public:
  enum class Mode {
    Full,      // anchored at both ends, no cut: is the whole text a match?
    Contains,  // stop at the first match found anywhere
    Search,    // leftmost-first match with captures, cutting lower-priority threads
  };

  // saveCount: capture slots to keep (0, or 2 per group including group 0). With slots kept
  // (a search), the program's loop registers ride along after them; without, whether a match
  // exists does not depend on them and they are left out.
  Matcher(const Program& program, int start, int saveCount, const char* textStart,
          const char* textEnd);

  // Runs from `from` (a position within the text). Full: whether the whole rest of the text
  // matched. Contains, Search: whether a match was found; after a Search, slot(0) and slot(1)
  // give the match and slot(2k), slot(2k + 1) the groups, as byte offsets (-1: unset).
  bool run(const char* from, Mode mode);
  int slot(int i) const { return best_[i]; }

  // Program instructions entered so far, over every run of this matcher: a measure of the work
  // done, bounded by (program length + 1) times (text length + 1) per run.
  uint64_t steps() const { return steps_; }

 private:
  static constexpr int kNotDecodable = 2147483647;

  void findFirstInstructions(const Program& program);
  bool consumes(int pc, int c, int fc) const;
  bool mayStartMatch(int c) const;
  void addThreads(int pc, bool cut);
  bool firstVisit(int pc);
  void pushPending(int pc);
  int codePointAt(const char* p) const;  // not consumed; kNotDecodable at textEnd
  int codePointBefore(const char* p) const;
  bool classMatches(int pc, int c) const;
  bool isWordChar(int c) const;
  static bool isLineBreak(int c) { return c == 10 || c == 13 || c == 0x2028 || c == 0x2029; }

  const int32_t* code_;
  int start_;
  int codeLength_;
  int saveCount_;
  int registers_;  // loop registers after the capture slots
  int slots_;      // saveCount_ + registers_: what a thread carries
  int flags_;

  const char* textStart_;
  const char* textEnd_;
  const char* searchFrom_ = nullptr;
  const char* pos_ = nullptr;

  int generation_ = 0;
  int previousChar_ = -1;
  bool matched_ = false;
  uint64_t steps_ = 0;

  // The consuming instructions a match can begin with, when every path from the pattern's
  // start reaches one before any assertion or the match state. A search then skips code
  // points that none of them accepts without running the thread lists.
  bool prefilter_ = false;
  bool asciiFirst_[128] = {};
  SmallVector<int, 32> firstPcs_;

  SmallVector<int, 336> current_;
  SmallVector<int, 336> next_;
  SmallVector<int, 336> pending_;
  SmallVector<int, 128> visited_;
  // With loop registers, a program index is entered once per generation for each set of
  // registers that hold the current position (an iteration that started here).
  std::vector<std::vector<uint32_t>> visitedMasks_;
  SmallVector<int, 20> best_;
  SmallVector<int, 20> working_;
};

}  // namespace plat
