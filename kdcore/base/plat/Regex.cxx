#include <plat/Regex.h>

#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/utf8.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace plat {

namespace {

constexpr int kMaxDepth = 16;
// Nesting of quantified atoms that can match empty: each level may double a search's work.
constexpr int kMaxLoopRegisters = 4;
constexpr int kEnd = -1;  // no code point left in the pattern
// The letters of control-character escapes (\a is no escape here, \b a word boundary or, in a
// class, the backspace).
constexpr const char* kControlEscapes = "fnrtv";

struct Range {
  int lo, hi;
};

// Class escape ranges. The negated forms are complements, so they can mix with other items.
constexpr Range kDigit[] = {{0x30, 0x39}};
constexpr Range kWord[] = {{0x30, 0x39}, {0x61, 0x7A}, {0x41, 0x5A}, {0x5F, 0x5F}};
constexpr Range kSpace[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                            {0x180E, 0x180E}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                            {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
constexpr Range kNotDigit[] = {{0x0, 0x2F}, {0x3A, 0x10FFFF}};
constexpr Range kNotWord[] = {
    {0x0, 0x2F}, {0x3A, 0x40}, {0x5B, 0x5E}, {0x60, 0x60}, {0x7B, 0x10FFFF}};
constexpr Range kNotSpace[] = {{0x0, 0x8},       {0xE, 0x1F},      {0x21, 0x9F},
                               {0xA1, 0x167F},   {0x1681, 0x180D}, {0x180F, 0x1FFF},
                               {0x200B, 0x2027}, {0x202A, 0x202E}, {0x2030, 0x205E},
                               {0x2060, 0x2FFF}, {0x3001, 0xFEFE}, {0xFF00, 0x10FFFF}};

struct RangeSet {
  const Range* ranges;
  int count;
};

template <int N>
constexpr RangeSet set(const Range (&r)[N]) {
  return {r, N};
}

// The ranges of a class escape letter, or {null, 0} when it is not one.
RangeSet classEscape(int c, bool negatedForm) {
  switch (c) {
    case 'd':
      return set(kDigit);
    case 'w':
      return set(kWord);
    case 's':
      return set(kSpace);
    case 'D':
      return negatedForm ? set(kNotDigit) : set(kDigit);
    case 'W':
      return negatedForm ? set(kNotWord) : set(kWord);
    case 'S':
      return negatedForm ? set(kNotSpace) : set(kSpace);
  }
  return {nullptr, 0};
}

bool isAsciiLetter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isLineBreak(int c) {
  return c == 10 || c == 13 || c == 0x2028 || c == 0x2029;
}

// A cursor over the UTF-8 text of a pattern, up to an end pointer.
class PatternText {
 public:
  PatternText(const char* p, const char* end) : p_(p), end_(end) {}

  // The next code point without taking it; kEnd at the end; invalid UTF-8 throws.
  int peek() const {
    if (p_ >= end_) return kEnd;
    const char* q = p_;
    return decode(q);
  }
  int take() {
    if (p_ >= end_) return kEnd;
    return decode(p_);
  }
  bool takeIf(int c) {
    if (peek() != c) return false;
    take();
    return true;
  }
  const char* pos() const { return p_; }
  const char* end() const { return end_; }
  bool atEnd() const { return p_ >= end_; }

  // Escape pieces shared by patterns, classes and replacement texts (after the letter).
  int controlLetter() {
    int c = peek();
    if (!isAsciiLetter(c)) throw Exception("expected control letter after '\\c'");
    take();
    return c % 32;
  }
  int hexEscape() {
    int v = 0;
    for (int i = 0; i < 2; ++i) {
      int h = hexDigitValue(peek());
      if (h < 0) throw Exception("expected hex escape after '\\x'");
      take();
      v = v * 16 + h;
    }
    return v;
  }
  int unicodeEscape() {
    int v = hex4();
    if (v >= 0xDC00 && v <= 0xDFFF) throw Exception("unexpected low surrogate");
    if (v < 0xD800 || v > 0xDBFF) return v;
    if (!takeIf('\\') || !takeIf('u'))
      throw Exception("expected low surrogate after high surrogate");
    int lo;
    try {
      lo = hex4();
    } catch (const Exception&) {
      throw Exception("expected low surrogate after high surrogate");
    }
    if (lo < 0xDC00 || lo > 0xDFFF) throw Exception("expected low surrogate after high surrogate");
    return 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
  }

 private:
  int decode(const char*& q) const {
    unsigned char b = static_cast<unsigned char>(*q);
    if (b < 0x80) {
      ++q;
      return b;
    }
    int c = utf8Decode(q, static_cast<int>(end_ - q));
    if (c < 0) throw BadUtf8("Bad UTF-8 string");
    return c;
  }
  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexDigitValue(peek());
      if (h < 0) throw Exception("expected Unicode escape after '\\u'");
      take();
      v = v * 16 + h;
    }
    return v;
  }

  const char* p_;
  const char* end_;
};

// Compiles a pattern into a program: prologue, the pattern's code, and the final Save.
class Compiler {
 public:
  Compiler(Regex::Program& program, const char* pattern, const char* end)
      : p_(program), in_(pattern, end) {}

  void compile() {
    code().clear();
    code().reserve(4 * (in_.end() - in_.pos()) + 56);
    // Threads of an unanchored search start at 1: try the pattern here (3), else skip one
    // code point (0) and try again.
    emit(Regex::Any);
    emit(Regex::SplitLazy, 0);
    emit(Regex::Save, 0);
    emit(Regex::Jump);
    p_.searchStart = 1;
    p_.anchoredStart = alternation();
    code()[5] = -p_.anchoredStart;
    if (!in_.atEnd()) {
      int rest = static_cast<int>(in_.end() - in_.pos());
      throw Exception("trailing characters: \"%.*s\"", rest, in_.pos());
    }
    emit(Regex::Save, 1);
  }

 private:
  std::vector<int32_t>& code() { return p_.code; }
  int here() { return static_cast<int>(code().size()); }
  int emit(int32_t w) {
    code().push_back(w);
    return here() - 1;
  }
  int emit(int32_t w, int32_t operand) {
    int at = emit(w);
    emit(operand);
    return at;
  }
  bool foldCase() const { return (p_.flags & Regex::IgnoreCase) != 0; }
  bool endsSequence(int c) const { return c == kEnd || c == '|' || c == ')'; }

  // Each of alternation, sequence, element and atom leaves in nullable_ whether what it
  // compiled can match the empty string.
  int alternation() {
    int entry = sequence();
    bool nullable = nullable_;
    while (in_.takeIf('|')) {
      int j = emit(Regex::Jump);
      int split = emit(Regex::Split, entry);
      int k = emit(Regex::Jump);
      int next = sequence();
      nullable = nullable || nullable_;
      code()[j] = -here();  // the earlier branches continue past this one
      code()[k] = -next;
      entry = split;
    }
    nullable_ = nullable;
    return entry;
  }

  int sequence() {
    int entry = here();
    bool first = true;
    bool nullable = true;
    while (!endsSequence(in_.peek())) {
      if (first) {
        entry = element();
        first = false;
      } else {
        int j = emit(Regex::Jump);
        code()[j] = -element();
      }
      nullable = nullable && nullable_;
    }
    nullable_ = nullable;
    return entry;
  }

  int element() {
    int c = in_.peek();
    if (c == '^' || c == '$') {
      in_.take();
      nullable_ = true;
      return emit(c == '^' ? Regex::LineStart : Regex::LineEnd);
    }
    const int outerHeight = std::exchange(loopHeight_, 0);
    int atomEntry = atom();
    const bool atomNullable = nullable_;
    int entry = atomEntry;
    const int q = in_.peek();
    if (q == '{') throw Exception("unsupported UNSAFE counted quantifier");
    if (q == '*' || q == '+' || q == '?') {
      in_.take();
      const Regex::Op split = in_.takeIf('?') ? Regex::SplitLazy : Regex::Split;
      if (atomNullable) {
        entry = emptyCheckedLoop(atomEntry, q, split);
      } else if (q == '*') {
        entry = emit(split, atomEntry);
      } else if (q == '+') {
        emit(split, atomEntry);
      } else {
        int j = emit(Regex::Jump);
        code()[j] = -(j + 3);
        entry = emit(split, atomEntry);
      }
      nullable_ = q != '+' || atomNullable;
    }
    loopHeight_ = std::max(outerHeight, loopHeight_);
    return entry;
  }

  // A quantifier on an atom that can match empty: every iteration beyond the minimum saves
  // where it starts in a register (LoopEnter) and fails if it ends there (LoopCheck). Loops
  // nested in one another use different registers, so the register is the loop's height.
  int emptyCheckedLoop(int atomEntry, int quantifier, Regex::Op split) {
    const int reg = loopHeight_;
    if (reg + 1 > kMaxLoopRegisters) throw Exception("unsupported depth of nested expressions");
    loopHeight_ = reg + 1;
    p_.loopRegisters = std::max(p_.loopRegisters, reg + 1);
    emit(Regex::LoopCheck, reg);  // the atom falls through to here
    int exitAfterCheck = quantifier == '?' ? emit(Regex::Jump) : -1;
    int splitAt = emit(split, 0);
    int exitAfterSplit = emit(Regex::Jump);
    const int enter = emit(Regex::LoopEnter, reg);
    code()[splitAt + 1] = enter;
    const int back = emit(Regex::Jump);
    code()[back] = -atomEntry;
    if (exitAfterCheck >= 0) code()[exitAfterCheck] = -here();
    code()[exitAfterSplit] = -here();
    return quantifier == '+' ? atomEntry : splitAt;
  }

  int atom() {
    int c = in_.peek();
    nullable_ = false;
    switch (c) {
      case '(':
        return group();
      case '[':
        return characterClass();
      case '.':
        in_.take();
        return emit((p_.flags & Regex::DotAll) ? Regex::Any : Regex::AnyButLineBreak);
      case '\\': {
        in_.take();
        int e = in_.peek();
        if (e == 'b' || e == 'B') {
          in_.take();
          nullable_ = true;
          return emit(e == 'b' ? Regex::WordBoundary : Regex::NotWordBoundary);
        }
        return escape();
      }
    }
    if (c >= 0 && c < 128 && std::strchr("^$\\.*+?()[]{}|", c))
      throw Exception("unexpected metacharacter '%c'", c);
    if (p_.delimited && isLineBreak(c)) throw Exception("illegal line break in literal");
    in_.take();
    return literal(c);
  }

  int literal(int c) { return emit(foldCase() ? Regex::CharFold : Regex::Char, c); }

  int emitClass(Regex::Op op, RangeSet r) {
    int at = emit(op, r.count);
    for (int i = 0; i < r.count; ++i)
      emit(r.ranges[i].lo, r.ranges[i].hi);
    return at;
  }

  // After a backslash outside a class (not \b or \B).
  int escape() {
    int c = in_.take();
    if (c == kEnd) throw Exception("unterminated escape sequence");
    if (c >= '1' && c <= '9') throw Exception("unsupported UNSAFE backreference");
    RangeSet r = classEscape(c, false);
    if (r.ranges) return emitClass(c >= 'a' ? Regex::Class : Regex::NotClass, r);
    return literal(characterEscape(c, "invalid escape sequence '\\%c'"));
  }

  // The code point of a character escape (after the letter was taken).
  int characterEscape(int c, const char* invalidMessage) {
    switch (c) {
      case '0': {
        int d = in_.peek();
        if (d >= '0' && d <= '9') throw Exception("illegal decimal escape sequence");
        return 0;
      }
      case 'c':
        return in_.controlLetter();
      case 'x':
        return in_.hexEscape();
      case 'u':
        return in_.unicodeEscape();
    }
    const int control = controlEscapeValue(c, kControlEscapes);
    if (control >= 0) return control;
    if (isAsciiLetter(c) || (c >= '1' && c <= '9')) throw Exception(invalidMessage, c);
    return c;
  }

  int group() {
    in_.take();  // "("
    bool capture = true;
    if (in_.peek() == '?') {
      const char* q = in_.pos() + 1;
      char k = q < in_.end() ? *q : 0;
      if (k == ':') {
        in_.take();
        in_.take();
        capture = false;
      } else if (k == '=' || k == '!') {
        throw Exception("unsupported lookahead assertion '(?%c...'", k);
      }
    }
    if (p_.depth + 1 > kMaxDepth) throw Exception("unsupported depth of nested expressions");
    struct DepthGuard {
      int& depth;
      explicit DepthGuard(int& d) : depth(d) { ++depth; }
      ~DepthGuard() { --depth; }
    } guard(p_.depth);

    int a = p_.groupCount + 1;
    if (capture) p_.groupCount = a;
    int entry = emit(capture ? Regex::Group : Regex::NonCaptureGroup, 2 * a);
    int countAt = emit(0);
    int jumpAt = emit(Regex::Jump);
    int inner = alternation();
    if (!in_.takeIf(')')) throw Exception("expected closing ')'");
    if (capture) emit(Regex::Save, 2 * a + 1);
    code()[countAt] = (p_.groupCount - a) * 2 + (capture ? 1 : 2);
    code()[jumpAt] = -inner;
    return entry;
  }

  // One item of a class: a single code point, or the ranges of a class escape.
  struct ClassItem {
    int c = 0;
    RangeSet ranges{nullptr, 0};
  };

  ClassItem classItem() {
    ClassItem item;
    int c = in_.take();
    if (c != '\\') {
      item.c = c;
      return item;
    }
    c = in_.take();
    if (c == kEnd) throw Exception("unterminated escape sequence");
    item.ranges = classEscape(c, true);
    if (item.ranges.ranges) return item;
    item.c = c == 'b' ? 8 : characterEscape(c, "invalid class escape sequence '\\%c'");
    return item;
  }

  int characterClass() {
    in_.take();  // "["
    int at = emit(in_.takeIf('^') ? Regex::NotClass : Regex::Class, 0);
    int pairs = 0;
    auto add = [&](int lo, int hi) {
      emit(lo, hi);
      ++pairs;
    };
    auto addItem = [&](const ClassItem& item) {
      if (!item.ranges.ranges) return add(item.c, item.c);
      for (int i = 0; i < item.ranges.count; ++i)
        add(item.ranges.ranges[i].lo, item.ranges.ranges[i].hi);
    };
    for (;;) {
      int c = in_.peek();
      if (c == kEnd) throw Exception("expected closing ']'");
      if (c == ']') {
        in_.take();
        break;
      }
      ClassItem first = classItem();
      if (in_.peek() != '-') {
        addItem(first);
        continue;
      }
      in_.take();  // "-"
      c = in_.peek();
      if (c == kEnd) throw Exception("expected closing ']'");
      if (c == ']') {
        addItem(first);
        add('-', '-');
        continue;
      }
      // A class escape at either end of a range stands for itself, and the hyphen too (so
      // "[\d-a-z]" is a digit, '-', 'a', '-' or 'z', as ECMAScript reads it).
      ClassItem last = classItem();
      if (first.ranges.ranges || last.ranges.ranges) {
        addItem(first);
        add('-', '-');
        addItem(last);
        continue;
      }
      add(first.c, last.c);  // a reversed range matches nothing
    }
    code()[at + 1] = pairs;
    return at;
  }

  Regex::Program& p_;
  PatternText in_;
  bool nullable_ = false;
  int loopHeight_ = 0;  // nesting of empty-checked loops in the element being compiled
};

// The closing "/" of a delimited pattern that starts after the opening one.
const char* findPatternEnd(const char* p) {
  const char* end = p + std::strlen(p);
  PatternText in(p, end);
  bool inClass = false;
  for (;;) {
    const char* at = in.pos();
    int c = in.take();
    if (c == kEnd)
      throw Exception(inClass ? "expected terminating ']'" : "expected terminating '/'");
    if (c == '\\') {
      if (in.take() == kEnd) throw Exception("unterminated escape sequence");
    } else if (inClass) {
      if (c == ']') inClass = false;
    } else if (c == '[') {
      inClass = true;
    } else if (c == '/') {
      return at;
    }
  }
}

// Flags after the closing "/": letters, digits and "_"; the cursor stops at the first other.
int parseFlags(const char*& cursor) {
  int flags = 0;
  for (;; ++cursor) {
    char c = *cursor;
    bool flagChar =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!flagChar) return flags;
    int bit = c == 'i'   ? Regex::IgnoreCase
              : c == 'm' ? Regex::Multiline
              : c == 's' ? Regex::DotAll
                         : 0;
    if (c == 'g' || c == 'y') throw Exception("unsupported flag '%c'", c);
    if (!bit || (flags & bit)) throw Exception("invalid flag '%c'", c);
    flags |= bit;
  }
}

}  // namespace

Regex::Regex() : program_(std::make_unique<Program>()) {}

Regex::Regex(const char* pattern, int flags) : Regex() {
  program_->flags = flags;
  Compiler(*program_, pattern, pattern + std::strlen(pattern)).compile();
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Regex Regex::parseDelimited(const char*& cursor) {
  if (*cursor != '/') throw Exception("expected '/'-delimited regex");
  const char* pattern = cursor + 1;
  const char* close = findPatternEnd(pattern);
  const char* after = close + 1;
  Regex re;
  re.program_->flags = parseFlags(after);
  re.program_->delimited = true;
  Compiler(*re.program_, pattern, close).compile();
  cursor = after;
  return re;
}

Regex Regex::parseSubstitution(const char*& cursor, String& replacement) {
  if (cursor[0] != 's' || cursor[1] != '/') throw Exception("expected 's/../../' substitution");
  const char* pattern = cursor + 2;
  const char* close = findPatternEnd(pattern);

  // The replacement runs to the next unescaped "/"; its escapes are resolved here.
  const char* textEnd = close + 1 + std::strlen(close + 1);
  PatternText in(close + 1, textEnd);
  DString text;
  text.append("", 0);
  for (;;) {
    int c = in.take();
    if (c == kEnd) throw Exception("expected terminating '/'");
    if (c == '/') break;
    if (c == '\\') {
      c = in.take();
      switch (c) {
        case kEnd:
          throw Exception("unterminated escape sequence");
        case 'c':
          c = in.controlLetter();
          break;
        case 'u':
          c = in.unicodeEscape();
          break;
        case 'x':
          c = in.hexEscape();
          break;
        default:
          if (controlEscapeValue(c, kControlEscapes) >= 0)
            c = controlEscapeValue(c, kControlEscapes);
          else if (isAsciiLetter(c))
            throw Exception("invalid escape sequence '\\%c'", c);
      }
    }
    text.appendChar(c, 1);
  }
  const char* after = in.pos();

  Regex re;
  re.program_->flags = parseFlags(after);
  re.program_->delimited = true;
  Compiler(*re.program_, pattern, close).compile();
  replacement = String(text.c_str());
  cursor = after;
  return re;
}

void Regex::writeQuoted(rdr::OutStream& out, const char* text, bool forDelimited) {
  if (!text) return;
  rdr::TextWriter w(&out);
  const char* p = text;
  if (*p >= '0' && *p <= '9') {
    // Never begin with a digit, which could extend a preceding escape or group reference.
    w.append("\\u003", 5);
    w.append(p, 1);
    ++p;
  }
  const char* end = p + std::strlen(p);
  while (p < end) {
    const char* start = p;
    int c = utf8Decode(p, static_cast<int>(end - p));
    if (c < 0) {
      w.append("[]", 2);  // matches nothing, as the text cannot be matched as it stands
      continue;
    }
    if (forDelimited) {
      const char* esc = c == '/'      ? "\\/"
                        : c == '\r'   ? "\\r"
                        : c == '\n'   ? "\\n"
                        : c == 0x2028 ? "\\u2028"
                        : c == 0x2029 ? "\\u2029"
                                      : nullptr;
      if (esc) {
        w.append(esc);
        continue;
      }
    }
    if (c < 128 && std::strchr("$()*+.?[\\]^{|}", c)) w.append("\\", 1);
    w.append(start, static_cast<int>(p - start));
  }
}

String Regex::quote(const char* text, bool forDelimited) {
  if (!text) return String();
  rdr::MemOutStream out(static_cast<int>(std::strlen(text)) + 8, 0);
  writeQuoted(out, text, forDelimited);
  DString quoted;
  out.moveToString(quoted);
  return quoted.takeString();
}

}  // namespace plat
