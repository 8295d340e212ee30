#include <plat/RegexMatcher.h>

#include <plat/DString.h>
#include <plat/utf8.h>

#include <cstring>
#include <string>

namespace plat {

namespace {

int foldAscii(int c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The next code point at p (advancing p), kNotDecodable for an invalid sequence.
inline int decodeAt(const char*& p, const char* end) {
  unsigned char b = static_cast<unsigned char>(*p);
  if (b < 0x80) {
    ++p;
    return b;
  }
  int c = utf8Decode(p, static_cast<int>(end - p));
  return c < 0 ? 2147483647 : c;
}

}  // namespace

Regex::Matcher::Matcher(const Program& program, int start, int saveCount, const char* textStart,
                        const char* textEnd)
    : code_(program.code.data()),
      start_(start),
      codeLength_(static_cast<int>(program.code.size())),
      saveCount_(saveCount),
      registers_(saveCount > 0 ? program.loopRegisters : 0),
      slots_(saveCount_ + registers_),
      flags_(program.flags),
      textStart_(textStart),
      textEnd_(textEnd) {
  visited_.resize(codeLength_ + 1);
  for (int& v : visited_)
    v = -1;
  if (registers_) visitedMasks_.resize(codeLength_ + 1);
  best_.resize(saveCount_);
  working_.resize(slots_);
  if (start == program.searchStart) findFirstInstructions(program);
}

void Regex::Matcher::findFirstInstructions(const Program& program) {
  std::vector<char> seen(codeLength_ + 1, 0);
  SmallVector<int, 32> stack;
  stack.push_back(program.anchoredStart);
  while (!stack.empty()) {
    int pc = stack.back();
    stack.pop_back();
    for (;;) {
      if (seen[pc]) break;
      seen[pc] = 1;
      if (pc >= codeLength_) return;  // can match without consuming: no prefilter
      int op = code_[pc];
      if (op <= 0) {
        pc = -op;
        continue;
      }
      if (op == Split || op == SplitLazy) {
        stack.push_back(code_[pc + 1]);
        pc += 2;
      } else if (op == Save || op == LoopEnter || op == LoopCheck) {
        pc += 2;
      } else if (op == Group || op == NonCaptureGroup) {
        pc += 3;
      } else if (op >= AnyButLineBreak && op <= NotClass) {
        if (firstPcs_.size() == 32) return;
        firstPcs_.push_back(pc);
        break;
      } else {
        return;  // an assertion depends on the context
      }
    }
  }
  const bool fold = (flags_ & IgnoreCase) != 0;
  for (int c = 0; c < 128; ++c) {
    int fc = fold ? foldAscii(c) : c;
    for (int pc : firstPcs_)
      asciiFirst_[c] = asciiFirst_[c] || consumes(pc, c, fc);
  }
  prefilter_ = true;
}

bool Regex::Matcher::consumes(int pc, int c, int fc) const {
  switch (code_[pc]) {
    case AnyButLineBreak:
      return !isLineBreak(c);
    case Any:
      return true;
    case Char:
      return code_[pc + 1] == c;
    case CharFold:
      return foldAscii(code_[pc + 1]) == fc;
    case Class:
      return classMatches(pc, fc);
    case NotClass:
      return !classMatches(pc, fc);
  }
  return false;
}

bool Regex::Matcher::mayStartMatch(int c) const {
  if (c < 128) return asciiFirst_[c];
  int fc = (flags_ & IgnoreCase) ? foldAscii(c) : c;
  for (int pc : firstPcs_)
    if (consumes(pc, c, fc)) return true;
  return false;
}

int Regex::Matcher::codePointAt(const char* p) const {
  if (p >= textEnd_) return kNotDecodable;
  return decodeAt(p, textEnd_);
}

int Regex::Matcher::codePointBefore(const char* p) const {
  if (p <= textStart_) return -1;
  const char* lead = p;
  utf8StepBack(lead, p - 4 < textStart_ ? textStart_ : p - 4);
  const char* q = lead;
  int c = utf8Decode(q, static_cast<int>(p - lead));
  return c >= 0 && q == p ? c : kNotDecodable;
}

bool Regex::Matcher::isWordChar(int c) const {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool Regex::Matcher::classMatches(int pc, int c) const {
  int n = code_[pc + 1];
  const int32_t* r = code_ + pc + 2;
  bool fold = (flags_ & IgnoreCase) != 0;
  for (int i = 0; i < n; ++i, r += 2) {
    int lo = r[0], hi = r[1];
    if (c >= lo && c <= hi) return true;
    if (fold) {
      // The lower-case images of the part of the range within A to Z.
      int flo = (lo < 'A' ? 'A' : lo) + 32, fhi = (hi > 'Z' ? 'Z' : hi) + 32;
      if (c >= flo && c <= fhi) return true;
    }
  }
  return false;
}

void Regex::Matcher::pushPending(int pc) {
  pending_.push_back(pc);
  pending_.append(working_.data(), slots_);
}

// Whether the thread at pc is the first of its kind in this generation. Without registers
// every later arrival is lower in priority with the same future, and is dropped. With them, a
// thread whose iteration started at this position dies at that loop's check where one that
// started earlier goes on, so the two are told apart by the set of such registers.
bool Regex::Matcher::firstVisit(int pc) {
  int& seen = visited_[pc];
  if (!registers_ || pc >= codeLength_ || (code_[pc] >= AnyButLineBreak && code_[pc] <= NotClass)) {
    // The match state, and consuming instructions: after the next code point no register
    // holds the position any more, so the first arrival's future is everyone's.
    if (seen == generation_) return false;
    seen = generation_;
    return true;
  }
  const int here = static_cast<int>(pos_ - textStart_);
  uint32_t mask = 0;
  for (int r = 0; r < registers_; ++r)
    if (working_[saveCount_ + r] == here) mask |= 1u << r;
  std::vector<uint32_t>& masks = visitedMasks_[pc];
  if (seen != generation_) {
    seen = generation_;
    masks.clear();
  } else {
    for (uint32_t m : masks)
      if (m == mask) return false;
  }
  masks.push_back(mask);
  return true;
}

// Follows every non-consuming instruction from pc depth-first, in priority order, queueing the
// consuming instructions reached on next_ and recording a reached match state.
void Regex::Matcher::addThreads(int pc, bool cut) {
  uint64_t base = pending_.size();
  for (;;) {
    for (;;) {
      ++steps_;
      if (!firstVisit(pc)) break;
      if (pc >= codeLength_) {
        std::memcpy(best_.data(), working_.data(), saveCount_ * sizeof(int));
        matched_ = true;
        break;
      }
      int op = code_[pc];
      if (op <= 0) {
        pc = -op;
        continue;
      }
      bool pass = true;
      switch (op) {
        case Split:
          pushPending(pc + 2);
          pc = code_[pc + 1];
          continue;
        case SplitLazy:
          pushPending(code_[pc + 1]);
          pc += 2;
          continue;
        case Save: {
          int s = code_[pc + 1];
          if (s < saveCount_) working_[s] = static_cast<int>(pos_ - textStart_);
          pc += 2;
          continue;
        }
        case Group:
        case NonCaptureGroup: {
          int s = code_[pc + 1], count = code_[pc + 2];
          int from = s;
          if (op == Group) {
            if (s < saveCount_) working_[s] = static_cast<int>(pos_ - textStart_);
            from = s + 1;
          }
          for (int i = from; i < from + count && i < saveCount_; ++i)
            working_[i] = -1;
          pc += 3;
          continue;
        }
        case LoopEnter:
          if (registers_)
            working_[saveCount_ + code_[pc + 1]] = static_cast<int>(pos_ - textStart_);
          pc += 2;
          continue;
        case LoopCheck:
          pass = !registers_ ||
                 working_[saveCount_ + code_[pc + 1]] != static_cast<int>(pos_ - textStart_);
          if (pass) {
            pc += 2;
            continue;
          }
          break;
        case LineStart:
          pass = pos_ == textStart_ ||
                 ((flags_ & Multiline) && previousChar_ >= 0 && isLineBreak(previousChar_));
          break;
        case LineEnd:
          pass = pos_ >= textEnd_ || ((flags_ & Multiline) && isLineBreak(codePointAt(pos_)));
          break;
        case WordBoundary:
        case NotWordBoundary: {
          bool boundary = isWordChar(previousChar_) != isWordChar(codePointAt(pos_));
          pass = boundary == (op == WordBoundary);
          break;
        }
        default:  // a consuming instruction waits for the next code point
          next_.push_back(pc);
          next_.append(working_.data(), slots_);
          pass = false;
          break;
      }
      if (!pass) break;
      ++pc;
    }
    if ((matched_ && cut) || pending_.size() == base) {
      pending_.resize(base);
      return;
    }
    uint64_t top = pending_.size() - slots_ - 1;
    pc = pending_[top];
    std::memcpy(working_.data(), &pending_[top + 1], slots_ * sizeof(int));
    pending_.pop_back(slots_ + 1);
  }
}

bool Regex::Matcher::run(const char* from, Mode mode) {
  const bool cutInSteps = mode != Mode::Full;
  const bool cutAtStart = mode == Mode::Search;
  searchFrom_ = pos_ = from;
  previousChar_ = codePointBefore(from);
  // Generations keep counting across runs, so visited entries of earlier runs never match.
  ++generation_;
  matched_ = false;
  current_.clear();
  next_.clear();
  pending_.clear();
  for (int& s : working_)
    s = -1;

  addThreads(start_, cutAtStart);
  current_.swap(next_);
  ++generation_;
  next_.clear();
  bool found = matched_;
  if (found && mode == Mode::Contains) return true;

  const int stride = 1 + slots_;
  const bool fold = (flags_ & IgnoreCase) != 0;
  // Whether the list holds only the threads of a fresh search start at pos.
  bool fresh = prefilter_ && mode != Mode::Full;
  while (pos_ < textEnd_ && !current_.empty()) {
    if (fresh) {
      // Code points that no match can begin with only move the search start along.
      const char* p = pos_;
      int skipped = -1;
      while (p < textEnd_) {
        const char* q = p;
        int c = decodeAt(q, textEnd_);
        if (mayStartMatch(c)) break;
        skipped = c;
        p = q;
      }
      if (skipped >= 0) {
        pos_ = p;
        previousChar_ = skipped;
        for (int& s : working_)
          s = -1;
        next_.clear();
        addThreads(start_, cutInSteps);
        current_.swap(next_);
        ++generation_;
        next_.clear();
        if (pos_ >= textEnd_) break;
      }
    }
    int c = decodeAt(pos_, textEnd_);
    int fc = fold ? foldAscii(c) : c;
    previousChar_ = c;
    matched_ = false;
    fresh = prefilter_;
    const uint64_t n = current_.size();
    for (uint64_t i = 0; i < n; i += stride) {
      int pc = current_[i];
      int nextPc = -1;
      switch (code_[pc]) {
        case AnyButLineBreak:
          if (!isLineBreak(c)) nextPc = pc + 1;
          break;
        case Any:
          nextPc = pc + 1;
          break;
        case Char:
          if (code_[pc + 1] == c) nextPc = pc + 2;
          break;
        case CharFold:
          if (foldAscii(code_[pc + 1]) == fc) nextPc = pc + 2;
          break;
        case Class:
          if (classMatches(pc, fc)) nextPc = pc + 2 + 2 * code_[pc + 1];
          break;
        case NotClass:
          if (!classMatches(pc, fc)) nextPc = pc + 2 + 2 * code_[pc + 1];
          break;
      }
      if (nextPc < 0) continue;
      if (pc != 0) fresh = false;  // a thread of the pattern lives on
      if (slots_) std::memcpy(working_.data(), &current_[i + 1], slots_ * sizeof(int));
      addThreads(nextPc, cutInSteps);
      if (matched_ && cutInSteps) break;
    }
    current_.swap(next_);
    ++generation_;
    next_.clear();
    if (matched_) {
      found = true;
      fresh = false;
      if (mode == Mode::Contains) return true;
    }
  }
  if (mode == Mode::Full) return pos_ >= textEnd_ && matched_;
  return found;
}

// --- operations on a compiled pattern ----------------------------------------------------------

namespace {

const char* textEndOf(const char* text, const char* end) {
  return end ? end : text + std::strlen(text);
}

// Where a search resumes after an empty match at p: one whole character further, so that
// output built from the pieces between matches never splits a UTF-8 sequence.
const char* stepOneChar(const char* p, const char* end) {
  if (p >= end) return end;
  const char* q = p;
  utf8Decode(q, static_cast<int>(end - p));
  return q > p ? q : p + 1;
}

}  // namespace

bool Regex::fullMatch(const char* text, const char* end) const {
  const char* e = textEndOf(text, end);
  Matcher m(*program_, program_->anchoredStart, 0, text, e);
  return m.run(text, Matcher::Mode::Full);
}

bool Regex::contains(const char* text, const char* end) const {
  const char* e = textEndOf(text, end);
  Matcher m(*program_, program_->searchStart, 0, text, e);
  return m.run(text, Matcher::Mode::Contains);
}

const char* Regex::find(const char* text, const char*& end, const char** starts, const char** ends,
                        int n) const {
  const char* e = textEndOf(text, end);
  for (int i = 0; i < n; ++i)
    starts[i] = ends[i] = nullptr;
  if (n > program_->groupCount) n = program_->groupCount;
  if (n < 0) n = 0;
  Matcher m(*program_, program_->searchStart, 2 + 2 * n, text, e);
  if (!m.run(text, Matcher::Mode::Search)) {
    end = nullptr;
    return nullptr;
  }
  for (int g = 1; g <= n; ++g) {
    if (m.slot(2 * g) < 0 || m.slot(2 * g + 1) < 0) continue;
    starts[g - 1] = text + m.slot(2 * g);
    ends[g - 1] = text + m.slot(2 * g + 1);
  }
  end = text + m.slot(1);
  return text + m.slot(0);
}

String Regex::firstGroup(const char* text) const {
  const char* end = nullptr;
  const char* start = nullptr;
  const char* stop = nullptr;
  if (!find(text, end, &start, &stop, 1) || !start) return String();
  return String(start, static_cast<int>(stop - start));
}

namespace {

// Whether a template refers to groups by number (a dollar sign and a digit, "$$" skipped).
bool templateUsesGroups(const char* t) {
  for (; *t; ++t) {
    if (*t != '$') continue;
    if (t[1] == '$') {
      ++t;
      continue;
    }
    if (t[1] >= '0' && t[1] <= '9') return true;
  }
  return false;
}

}  // namespace

void Regex::replace(const char* text, const char* tmpl, DString& out, bool copyUnmatched,
                    int maxReplacements) const {
  const char* end = text + std::strlen(text);
  const int groups = templateUsesGroups(tmpl) ? program_->groupCount : 0;
  Matcher m(*program_, program_->searchStart, 2 + 2 * groups, text, end);
  // Built here and appended once: appending to a growable string measures it every time.
  std::string result;
  const char* piece = text;  // start of the text not yet copied
  const char* from = text;   // where the next search starts
  for (int done = 0; done < maxReplacements; ++done) {
    if (!m.run(from, Matcher::Mode::Search)) break;
    const char* ms = text + m.slot(0);
    const char* me = text + m.slot(1);
    if (copyUnmatched) result.append(piece, ms);
    for (const char* t = tmpl; *t;) {
      const char* dollar = std::strchr(t, '$');
      if (!dollar) {
        result.append(t);
        break;
      }
      result.append(t, dollar);
      char k = dollar[1];
      if (k == '$') {
        result += '$';
        t = dollar + 2;
      } else if (k == '&') {
        result.append(ms, me);
        t = dollar + 2;
      } else if (k == '`') {
        result.append(text, ms);
        t = dollar + 2;
      } else if (k == '\'') {
        result.append(me, end);
        t = dollar + 2;
      } else {
        const char* d = dollar + 1;
        long g = 0;
        while (*d >= '0' && *d <= '9') {
          if (g < 1000000) g = g * 10 + (*d - '0');
          ++d;
        }
        if (d > dollar + 1 && g >= 1 && g <= groups) {
          int s = m.slot(2 * g), e = m.slot(2 * g + 1);
          if (s >= 0 && e >= 0) result.append(text + s, text + e);
          t = d;
        } else {
          result += '$';
          t = dollar + 1;
        }
      }
    }
    piece = me;
    if (me != ms) {
      from = me;
    } else if (me < end) {
      from = stepOneChar(me, end);
    } else {
      break;  // an empty match at the end of the text is the last one
    }
  }
  if (copyUnmatched) result.append(piece, end);
  out.append(result.data(), static_cast<int>(result.size()));
}

void Regex::split(const char* text, std::vector<String>& out) const {
  const char* end = text + std::strlen(text);
  const int groups = program_->groupCount;
  Matcher m(*program_, program_->searchStart, 2 + 2 * groups, text, end);
  const char* piece = text;
  const char* from = text;
  while (from <= end) {
    if (!m.run(from, Matcher::Mode::Search)) break;
    const char* ms = text + m.slot(0);
    const char* me = text + m.slot(1);
    if (ms == me) {
      if (text == end) return;  // an empty text with an empty match gives nothing
      if (ms == text || ms == end || ms == piece) {
        if (me >= end) break;
        from = stepOneChar(me, end);
        continue;
      }
    }
    out.emplace_back(piece, static_cast<int>(ms - piece));
    for (int g = 1; g <= groups; ++g) {
      int s = m.slot(2 * g), e = m.slot(2 * g + 1);
      if (s >= 0 && e >= 0)
        out.emplace_back(text + s, e - s);
      else
        out.emplace_back();
    }
    piece = me;
    if (me == ms) {
      if (me >= end) break;
      from = stepOneChar(me, end);
    } else {
      from = me;
    }
  }
  out.emplace_back(piece, static_cast<int>(end - piece));
}

}  // namespace plat
