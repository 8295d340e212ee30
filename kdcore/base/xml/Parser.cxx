/*
 * Turns XML text into a tree of NodeData records through one recursive descent over a token
 * stream. Module-wide options steer it: the encoding sets character lengths, and two flags control
 * white-space trimming and comment joining. Node::parse creates a nameless top record and hands it
 * to ParserState::parseElement, which pulls tokens from nextToken, keeps the text between markup
 * as a pending byte range, and recurses once per start tag. An end tag returns to the caller,
 * while a mismatched one is carried upward in pendingEnd_ until an ancestor of that name closes.
 * Afterwards parse unwraps a sole child, applies topName and reports errors with line and column;
 * parseFile and parseFileOrExit add file reading, byte-order-mark skipping and encoding detection.
 */
#include <xml/Parser.h>

#include <plat/BinToHex.h>
#include <plat/utf8.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace xml {

namespace {

// Process-wide settings read by charLength, decodeEntities, addPendingText and parseFile;
// setOptions changes them for every later parse, and parseFileOrExit may change the encoding too.
struct Options {
  CharEncoding encoding = EncodingUtf8;
  bool guessWide = true;
  bool dropWhiteSpace = true;
  bool removeComments = true;
};

Options options;

// Bytes taken by a character whose first byte is c in the current encoding. A byte that opens no
// multi-byte sequence, continuation bytes included, counts as one, so a scan always advances. In
// UTF-8, 0xE3 gives 3 and 0x41 gives 1.
int leadLength(unsigned char c) {
  switch (options.encoding) {
    case EncodingUtf8:
      if (c >= 0xC2 && c <= 0xDF) return 2;
      if (c >= 0xE0 && c <= 0xEF) return 3;
      if (c >= 0xF0 && c <= 0xF4) return 4;
      return 1;
    case EncodingShiftJis:
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF) ? 2 : 1;
    case EncodingGb2312:
      return c >= 0xA1 && c <= 0xF7 ? 2 : 1;
    case EncodingBig5:
    case EncodingGbk:
      return c >= 0x81 && c <= 0xFE ? 2 : 1;
    default:
      return 1;
  }
}

// Only these four ASCII characters separate tokens; any other byte is part of a text token.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Null on either side never matches, so a top record, which has a null name, never equals a
// requested topName.
bool sameName(const char* a, const char* b) {
  return a && b && strcasecmp(a, b) == 0;
}

enum TokenKind {
  TokenText = 0,
  TokenQuoted = 1,
  TokenTagStart = 2,
  TokenEndTagStart = 3,
  TokenClose = 4,
  TokenEquals = 5,
  TokenDeclarationStart = 6,
  TokenShortClose = 7,
  TokenRaw = 8,
  TokenEnd = 9,
};

// A slice of the input: start is a byte offset into the text, and length counts bytes, including
// the quotes of a TokenQuoted.
struct Token {
  TokenKind kind;
  int start;
  int length;
  int marker = -1;  // for TokenRaw, the index into kMarkers
};

struct Marker {
  const char* open;
  int length;
  const char* close;
};

// Tried in this order. Raw sections point at these texts; a comment is recognised by identity.
constexpr Marker kMarkers[] = {
    {"<![CDATA[", 9, "]]>"},
    {"<!DOCTYPE", 9, ">"},
    {"<!--", 4, "-->"},
    {"<PRE>", 5, "</PRE>"},
};
// Indices into kMarkers, so they must follow its order; a parsed comment is recognised by its
// openMarker pointing at kMarkers[kComment].open.
constexpr int kDoctype = 1;
constexpr int kComment = 2;
// A DOCTYPE with an internal subset, such as "<!DOCTYPE a [<!ENTITY b 'c'>]>", ends at this text
// rather than at its first ">".
constexpr const char* kDoctypeSubsetClose = "]>";

struct Entity {
  const char* name;
  int length;
  char value;
};

// Matched with strncasecmp, so "&AMP;" decodes as well; each entity must include its ";".
constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Value of a hexadecimal or decimal digit, or -1.
int digitValue(char c, bool hex) {
  if (hex) return plat::hexDigitValue(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Decodes the five named entities and numeric references in s[0, len) into a new text. A
// numeric reference gives its code point in UTF-8 (in single-byte and legacy multi-byte
// encodings, the byte itself, which must not exceed 255). Zero, surrogates and references without
// digits are malformed.
char* decodeEntities(const char* s, int len, Error& error) {
  // The output never needs more than len bytes plus the NUL: every entity or reference spans more
  // bytes than the character it produces, for example six bytes for "&#128;" against two bytes of
  // UTF-8.
  char* out = static_cast<char*>(mustAlloc(len + 1));
  char* o = out;
  int i = 0;
  while (i < len) {
    if (s[i] != '&') {
      // Whole characters are copied, so a trailing byte of a multi-byte character is never
      // examined as the start of an entity.
      int n = charLength(s + i);
      // A NUL inside the range ends the copy there.
      if (n == 0) break;
      // A character cut off by the end of the range is copied only up to that end.
      if (n > len - i) n = len - i;
      memcpy(o, s + i, n);
      o += n;
      i += n;
      continue;
    }
    if (i + 1 < len && s[i + 1] == '#') {
      int j = i + 2;
      bool hex = j < len && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      int digitsStart = j;
      long value = 0;
      while (j < len && s[j] != ';') {
        int v = digitValue(s[j], hex);
        if (v < 0) {
          error = ErrorUnknownCharacterEntity;
          free(out);
          return nullptr;
        }
        value = value * (hex ? 16 : 10) + v;
        // Once the value passes the largest code point it is pinned, so a very long digit run such
        // as "&#99999999999;" cannot overflow and still fails the range checks below.
        if (value > 0x110000) value = 0x110000;  // stays "too large" without overflowing
        ++j;
      }
      // Rejects "&#;", "&#x;", "&#0;", a reference with no ";" before the end of the range, and
      // surrogates such as "&#xD800;".
      if (j >= len || j == digitsStart || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        error = ErrorUnknownCharacterEntity;
        free(out);
        return nullptr;
      }
      if (options.encoding == EncodingUtf8) {
        if (value > 0x10FFFF) {
          error = ErrorCharacterCodeAbove255;
          free(out);
          return nullptr;
        }
        plat::utf8Encode(static_cast<int>(value), o);
      } else {
        // Outside UTF-8 a reference produces a single byte, so "&#233;" is accepted but "&#256;"
        // fails.
        if (value > 255) {
          error = ErrorCharacterCodeAbove255;
          free(out);
          return nullptr;
        }
        *o++ = static_cast<char>(value);
      }
      i = j + 1;
      continue;
    }
    // Any "&" not followed by "#" or one of the five names, as in "AT&T", fails the whole text.
    const Entity* match = nullptr;
    for (const Entity& e : kEntities) {
      if (e.length <= len - i && strncasecmp(s + i, e.name, e.length) == 0) {
        match = &e;
        break;
      }
    }
    if (!match) {
      error = ErrorUnknownCharacterEntity;
      free(out);
      return nullptr;
    }
    *o++ = match->value;
    i += match->length;
  }
  *o = '\0';
  return out;
}

// One parse: the text, the position, pending text and the error; the tree is built as it goes.
class ParserState {
 public:
  // The text must be NUL-terminated: nextToken and every scan stop only at the NUL.
  explicit ParserState(const char* text) : text_(text) {}

  // Parses the content of node; false means stop.
  bool parseElement(NodeData* node);

  Error error() const { return error_; }
  // The position an error is reported at.
  int errorIndex() const { return error_ == WarningUnmatchedEndTag ? missingEnd_ : index_; }

 private:
  // Closed: a "?>" was found and the data read; Unclosed: no "?>" follows anywhere, so the tag is
  // read like an ordinary one up to its ">".
  enum class Instruction { Closed, Unclosed };

  Token nextToken();
  void stopNameAtClose(Token& name);
  Instruction readInstruction(NodeData* node);
  bool addPendingText(NodeData* node, int end);
  bool parseRawSection(NodeData* node, int marker);
  bool tagMatches(const NodeData* node, int position) const;
  // The name is copied; the value, which may be null, is taken over by the node.
  void addAttribute(NodeData* node, const char* name, int nameLength, char* value) {
    Node(node).addAttributeStep(dupText(name, nameLength), value, 50);
  }
  // Records the error and returns false, which every level of parseElement passes straight up.
  bool fail(Error e) {
    error_ = e;
    return false;
  }

  const char* text_;
  // Offset of the next unread byte; nextToken moves it past each token it returns.
  int index_ = 0;
  // Start of the text seen since the last markup and not yet stored; addPendingText stores it and
  // resets it.
  int pendingStart_ = 0;  // -1: no pending text
  Error error_ = ErrorNone;
  // Position reported for WarningUnmatchedEndTag, kept apart from index_ because parsing goes on
  // after the warning.
  int missingEnd_ = 0;
  const char* pendingEnd_ = nullptr;  // an end-tag name still to be matched
  // Only the first parseElement call, made for the top record, starts outside a tag; every later
  // call starts right after an element's name.
  bool firstCall_ = true;
  // Current nesting of parseElement calls, checked against kMaxDepth before each recursion.
  int depth_ = 0;
};

Token ParserState::nextToken() {
  while (isBlank(text_[index_]))
    ++index_;
  int start = index_;
  const char* p = text_ + start;
  auto take = [&](TokenKind kind, int length) {
    index_ = start + length;
    return Token{kind, start, length};
  };
  switch (*p) {
    case '\0':
      // The end token does not advance index_, so every later call returns it again.
      return Token{TokenEnd, start, 0};
    case '<':
      if (p[1] == '/') return take(TokenEndTagStart, 2);
      if (p[1] == '?') return take(TokenDeclarationStart, 2);
      // Markers are tried before the plain start tag; a "<!" that matches none of them becomes a
      // start tag whose name begins with "!".
      for (int m = 0; m < static_cast<int>(std::size(kMarkers)); ++m) {
        if (strncmp(p, kMarkers[m].open, kMarkers[m].length) == 0) {
          Token t = take(TokenRaw, kMarkers[m].length);
          t.marker = m;
          return t;
        }
      }
      return take(TokenTagStart, 1);
    case '>':
      return take(TokenClose, 1);
    case '=':
      return take(TokenEquals, 1);
    // A "/" not followed by ">" falls through and starts a text token.
    case '/':
      if (p[1] == '>') return take(TokenShortClose, 2);
      break;
    case '\'':
    case '"': {
      const char* q = p + 1;
      // The scan stops at "<", so an apostrophe in running text, as in "it's <b>", cannot swallow
      // the following markup.
      while (*q && *q != *p && *q != '<')
        q += charLength(q);
      if (*q == *p) return take(TokenQuoted, static_cast<int>(q + 1 - p));
      // No closing quote before "<" or the end: the quote starts a plain text token.
      break;
    }
    default:
      break;
  }
  // The do-while consumes at least one character, so every call makes progress. The token stops at
  // a blank, "<", "=", ">" or "/>", so "a=b" yields "a". A "?" does not stop it, which is why
  // stopNameAtClose exists.
  const char* q = p;
  do {
    q += charLength(q);
  } while (*q && !isBlank(*q) && *q != '<' && *q != '=' && *q != '>' &&
           !(*q == '/' && q[1] == '>'));
  return take(TokenText, static_cast<int>(q - p));
}

// "<?pi?>": the name ends before the "?>".
void ParserState::stopNameAtClose(Token& name) {
  // For "<?pi?>" the name token is "pi?", because the text token stops only at ">". The length
  // drops to 2 and index_ moves back onto the "?", so that readInstruction finds the "?>". A name
  // that is only "?" is left as it is.
  const int last = name.start + name.length - 1;
  if (name.length > 1 && text_[last] == '?' && text_[last + 1] == '>') {
    --name.length;
    index_ = last;
  }
}

// The data of a declaration or processing instruction, up to its "?>": read as attributes when
// it has their form (the XML declaration, xml-stylesheet), else kept whole as one attribute
// without value, so that any well-formed instruction is read, and written back as it was.
ParserState::Instruction ParserState::readInstruction(NodeData* node) {
  // The first "?>" after the name ends the instruction, even one inside a quoted value.
  const char* close = strstr(text_ + index_, "?>");
  if (!close) return Instruction::Unclosed;
  const int dataStart = index_;
  const int end = static_cast<int>(close - text_);
  struct Attribute {
    int name, nameLength;
    int value = -1, valueLength = 0;
  };
  std::vector<Attribute> attributes;
  // Name expects a name, Equals accepts "=" or another name, and Value expects the value; any
  // other sequence makes the data unshaped.
  enum { Name, Equals, Value } state = Name;
  bool shaped = true;
  for (Token t = nextToken(); shaped && t.start < end; t = nextToken()) {
    // A text token may run into the "?" of the close; anything else must end before it.
    if (t.start + t.length > end && t.kind != TokenText) shaped = false;
    // A text token running into the "?" is cut at the close, so "b=yes?>" gives the value "yes".
    const int length = std::min(t.length, end - t.start);
    if (state == Name && t.kind == TokenText) {
      attributes.push_back({t.start, length});
      state = Equals;
    } else if (state == Equals && t.kind == TokenText) {
      attributes.push_back({t.start, length});
    } else if (state == Equals && t.kind == TokenEquals) {
      state = Value;
    } else if (state == Value && (t.kind == TokenText || t.kind == TokenQuoted)) {
      const bool quoted = t.kind == TokenQuoted;
      // The quotes are dropped: a quoted token of length 5 for "\"1.0\"" gives a value of three
      // bytes starting one byte later.
      attributes.back().value = t.start + quoted;
      attributes.back().valueLength = length - 2 * quoted;
      state = Name;
    } else {
      shaped = false;
    }
  }
  // The tokenizer may have read past the close; parsing resumes right after "?>" whatever it
  // consumed.
  index_ = end + 2;
  if (state == Value) attributes.back().value = end;  // "a=?>": an empty value
  // A value that is not valid text (a stray "&") makes the data unshaped too: an instruction is
  // not the document's content, and one the reader does not understand must not fail the rest.
  std::vector<std::unique_ptr<char, decltype(&free)>> values;
  for (size_t i = 0; shaped && i < attributes.size(); ++i) {
    const Attribute& a = attributes[i];
    values.emplace_back(nullptr, &free);
    if (a.value < 0) continue;
    Error valueError = ErrorNone;
    values.back().reset(decodeEntities(text_ + a.value, a.valueLength, valueError));
    shaped = values.back() != nullptr;
  }
  // Unshaped data is stored whole, trimmed of blanks, as one attribute without value. For example,
  // "<?x if (a<b) ?>" fails at the "<" and stores "if (a<b)".
  if (!shaped) {
    int from = dataStart, to = end;
    while (from < to && isBlank(text_[from]))
      ++from;
    while (to > from && isBlank(text_[to - 1]))
      --to;
    if (to > from) addAttribute(node, text_ + from, to - from, nullptr);
    return Instruction::Closed;
  }
  // Each decoded value is handed over to its attribute; a null entry gives an attribute without
  // value.
  for (size_t i = 0; i < attributes.size(); ++i)
    addAttribute(node, text_ + attributes[i].name, attributes[i].nameLength, values[i].release());
  return Instruction::Closed;
}

// The name must match ignoring case and be followed by a delimiter, so "</ab>" does not close an
// element named "a". The top record, which has no name, never matches.
bool ParserState::tagMatches(const NodeData* node, int position) const {
  if (!node->name) return false;
  size_t n = strlen(node->name);
  if (strncasecmp(text_ + position, node->name, n) != 0) return false;
  char next = text_[position + n];
  return isBlank(next) || next == '/' || next == '<' || next == '=' || next == '>';
}

bool ParserState::addPendingText(NodeData* node, int end) {
  if (pendingStart_ < 0) return true;
  // The range is marked consumed before any early return, so the same text is never stored twice.
  int start = std::exchange(pendingStart_, -1);
  // Trimming happens only under dropWhiteSpace; without it, white space between tags is kept as
  // text.
  if (options.dropWhiteSpace) {
    while (start < end && isBlank(text_[start]))
      ++start;
    while (end > start && isBlank(text_[end - 1]))
      --end;
  }
  if (end <= start) return true;
  // A decoding failure leaves its error in error_, and false stops the parse.
  char* decoded = decodeEntities(text_ + start, end - start, error_);
  if (!decoded) return false;

  Node n(node);
  // A comment between two texts is dropped and the texts are joined.
  int count = node->orderCount();
  // With comments removed, "a<!--c-->b" becomes the single text "ab" rather than text, comment,
  // text. Under dropWhiteSpace, "a <!--c--> b" also becomes "ab".
  if (options.removeComments && node->textCount > 0 && node->rawCount > 0 && count >= 2) {
    int last = node->order[count - 1];
    int before = node->order[count - 2];
    if ((last & 3) == ContentRaw && (before & 3) == ContentText &&
        node->raws[last >> 2].openMarker == kMarkers[kComment].open) {
      n.deleteRaw(last >> 2);
      int t = before >> 2;
      size_t oldLength = strlen(node->texts[t]);
      size_t addLength = strlen(decoded);
      // The stored text is on the C heap, owned by the node, so it is grown in place rather than
      // replaced.
      node->texts[t] = static_cast<char*>(mustRealloc(node->texts[t], oldLength + addLength + 1));
      memcpy(node->texts[t] + oldLength, decoded, addLength + 1);
      free(decoded);
      return true;
    }
  }
  n.addTextStep(decoded, -1, 50);
  return true;
}

// Called with index_ just after the opening marker; the section ends at the marker's close, found
// with strstr.
bool ParserState::parseRawSection(NodeData* node, int marker) {
  const Marker& m = kMarkers[marker];
  const char* close = m.close;
  const char* from = text_ + index_;
  const char* end = nullptr;
  // A DOCTYPE ends at the first ">" unless a "<" comes before it, which marks an internal subset
  // ending at "]>". If neither is found, the section is unmatched.
  if (marker == kDoctype) {
    const char* q = from;
    while (*q && *q != '<' && *q != '>')
      q += charLength(q);
    if (*q == '<') {
      close = kDoctypeSubsetClose;
      end = strstr(from, close);
    } else if (*q == '>') {
      end = q;
    }
  } else {
    end = strstr(from, close);
  }
  if (!end) return fail(ErrorUnmatchedClearTag);
  // Parsing resumes after whichever close text was used, "]>" included.
  index_ = static_cast<int>(end - text_) + static_cast<int>(strlen(close));
  // An empty section, such as "<!---->", is not stored. A stored section points at the kMarkers
  // texts or at kDoctypeSubsetClose, which are never freed.
  if (end > from) {
    Node(node).addRawStep(dupText(from, static_cast<int>(end - from)), m.open, close, -1, 50);
  }
  return true;
}

// Returns true when node is closed and its parent should continue, or false to stop the whole
// parse, at the end of input or on an error.
bool ParserState::parseElement(NodeData* node) {
  bool insideTag = !firstCall_;
  firstCall_ = false;
  enum { Name, Equals, Value } attributeState = Name;
  const char* attributeName = nullptr;
  int attributeNameLength = 0;

  if (insideTag && node->isDeclaration) {
    switch (readInstruction(node)) {
      case Instruction::Closed:
        pendingStart_ = index_;
        // Only a declaration at the top stays open: the document becomes its content.
        if (node->parent && node->parent->parent) {
          node->shrinkToFit();
          return true;
        }
        insideTag = false;
        break;
      case Instruction::Unclosed:
        break;  // read as a tag up to its ">"
    }
  }

  for (;;) {
    Token t = nextToken();
    if (t.kind == TokenEnd) {
      // Reaching the end inside an ordinary element means its end tag is missing. This is recorded
      // as a warning, the text seen so far is kept, and false unwinds every level.
      if (!node->isDeclaration && node->parent) {
        error_ = WarningUnmatchedEndTag;
        missingEnd_ = index_;
      }
      addPendingText(node, index_);
      return false;
    }

    if (!insideTag) {
      switch (t.kind) {
        case TokenTagStart:
        case TokenDeclarationStart: {
          // Pending text is stored before the child is added, so the order list keeps document
          // order.
          if (!addPendingText(node, t.start)) return false;
          Token name = nextToken();
          if (name.kind != TokenText) return fail(ErrorMissingStartTagName);
          if (t.kind == TokenDeclarationStart) stopNameAtClose(name);
          if (depth_ >= kMaxDepth) return fail(ErrorTooDeep);
          Node child = Node(node).addChildStep(dupText(text_ + name.start, name.length),
                                               t.kind == TokenDeclarationStart, -1, 50);
          ++depth_;
          bool goOn = parseElement(child.record());
          --depth_;
          if (!goOn) return false;
          // A descendant met an end tag that was not its own. If the tag names this node, it is
          // consumed and this node closes as well; otherwise the check passes up. For
          // "<a><b></a>", b sets pendingEnd_ and a clears it. At the top record, no open element
          // had that name.
          if (pendingEnd_) {
            if (!node->name) return fail(ErrorUnmatchedEndTag);
            if (tagMatches(node, static_cast<int>(pendingEnd_ - text_))) pendingEnd_ = nullptr;
            return true;
          }
          break;
        }
        case TokenEndTagStart: {
          if (!addPendingText(node, t.start)) return false;
          Token name = nextToken();
          Token close = nextToken();
          // An end tag must read "</name>", with optional blanks before the name and before the
          // ">".
          if (name.kind != TokenText || close.kind != TokenClose)
            return fail(ErrorMissingEndTagName);
          pendingStart_ = index_;
          if (!tagMatches(node, name.start)) {
            error_ = WarningUnmatchedEndTag;
            missingEnd_ = index_;
            pendingEnd_ = text_ + name.start;
          }
          // Closing an element trims its arrays to their final counts.
          node->shrinkToFit();
          return true;
        }
        case TokenRaw:
          if (!addPendingText(node, t.start)) return false;
          if (!parseRawSection(node, t.marker)) return false;
          pendingStart_ = index_;
          break;
        // Any other token outside a tag, such as text, a quoted run, "=" or ">", stays inside the
        // pending range and is stored later as text.
        default:
          break;  // part of the pending text
      }
      continue;
    }

    switch (attributeState) {
      case Name:
        if (t.kind == TokenText) {
          attributeName = text_ + t.start;
          attributeNameLength = t.length;
          attributeState = Equals;
        } else if (t.kind == TokenClose) {
          insideTag = false;
          pendingStart_ = index_;
        } else if (t.kind == TokenShortClose) {
          node->shrinkToFit();
          pendingStart_ = index_;
          return true;
        } else {
          return fail(ErrorUnexpectedToken);
        }
        break;
      case Equals:
        // A name followed by another name gives a valueless attribute, as in "<input disabled
        // checked>".
        if (t.kind == TokenText) {
          addAttribute(node, attributeName, attributeNameLength, nullptr);
          attributeName = text_ + t.start;
          attributeNameLength = t.length;
        } else if (t.kind == TokenClose || t.kind == TokenShortClose) {
          pendingStart_ = index_;
          bool shortClose = t.kind == TokenShortClose;
          // In a declaration the last name may carry a trailing "?" before the close; it is
          // dropped, and a nested declaration then ends here.
          if (node->isDeclaration && attributeNameLength > 0 &&
              attributeName[attributeNameLength - 1] == '?') {
            --attributeNameLength;
            if (node->parent && node->parent->parent) shortClose = true;
          }
          if (attributeNameLength > 0)
            addAttribute(node, attributeName, attributeNameLength, nullptr);
          if (shortClose) {
            node->shrinkToFit();
            return true;
          }
          insideTag = false;
          attributeState = Name;
        } else if (t.kind == TokenEquals) {
          attributeState = Value;
        } else {
          return fail(ErrorUnexpectedToken);
        }
        break;
      case Value:
        if (t.kind == TokenText || t.kind == TokenQuoted) {
          int start = t.start;
          int length = t.length;
          // A value in a declaration drops a trailing "?" in the same way.
          if (node->isDeclaration && text_[start + length - 1] == '?') --length;
          if (t.kind == TokenQuoted) {
            ++start;
            length -= 2;
          }
          // A name reduced to nothing by dropping the "?" gets no attribute, but its value is
          // still consumed.
          if (attributeNameLength > 0) {
            char* value = decodeEntities(text_ + start, length, error_);
            if (!value) return false;
            addAttribute(node, attributeName, attributeNameLength, value);
          }
          attributeState = Name;
        } else {
          return fail(ErrorUnexpectedToken);
        }
        break;
    }
  }
}

// Line and column (from 1) of a byte position, counting characters.
void locate(const char* text, int position, Results& r) {
  // Columns count characters, not bytes: in UTF-8, a two-byte "é" advances the column by one, and
  // so does a tab.
  r.line = 1;
  r.column = 1;
  for (int i = 0; i < position && text[i];) {
    if (text[i] == '\n') {
      ++r.line;
      r.column = 1;
    } else {
      ++r.column;
    }
    i += charLength(text + i);
  }
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// The three flags are applied even when the encoding is out of range; in that case 1 is returned
// and the old encoding stays.
int setOptions(CharEncoding encoding, bool guessWide, bool dropWhiteSpace, bool removeComments) {
  options.guessWide = guessWide;
  options.dropWhiteSpace = dropWhiteSpace;
  options.removeComments = removeComments;
  if (encoding < EncodingUtf8 || encoding > EncodingGbk) return 1;
  options.encoding = encoding;
  return 0;
}

CharEncoding currentEncoding() {
  return options.encoding;
}

bool dropsWhiteSpace() {
  return options.dropWhiteSpace;
}

// Returns 0 only at the NUL. A character cut short by a NUL gives the bytes before it, so in UTF-8
// "\xE3" followed by NUL gives 1, and callers never step past the terminator.
int charLength(const char* p) {
  if (!*p) return 0;
  int n = leadLength(static_cast<unsigned char>(*p));
  for (int i = 1; i < n; ++i)
    if (!p[i]) return i;
  return n;
}

// Any code without a case here, including unlisted ones, gives "Unknown".
const char* errorText(int error) {
  switch (error) {
    case ErrorNone:
      return "No error";
    case WarningUnmatchedEndTag:
      return "Warning: Unmatched end tag";
    case WarningNoTag:
      return "Warning: No XML tag found";
    case ErrorNoData:
      return "Error: No XML data";
    case ErrorMissingStartTagName:
      return "Error: Missing start tag name";
    case ErrorMissingEndTagName:
      return "Error: Missing end tag name";
    case ErrorUnmatchedEndTag:
      return "Error: Unmatched end tag";
    case ErrorUnmatchedClearTag:
      return "Error: Unmatched clear tag end";
    case ErrorUnexpectedToken:
      return "Error: Unexpected token found";
    case ErrorNoElements:
      return "Error: No elements found";
    case ErrorFileNotFound:
      return "Error: File not found";
    case ErrorFirstTagNotFound:
      return "Error: First Tag not found";
    case ErrorUnknownCharacterEntity:
      return "Error: Unknown character entity";
    case ErrorCharacterCodeAbove255:
      return "Error: Character code above 255 is forbidden in MultiByte char mode.";
    case ErrorCharConversion:
      return "Error: unable to convert between WideChar and MultiByte chars";
    case ErrorCannotOpenWriteFile:
      return "Error: unable to open file for writing";
    case ErrorCannotWriteFile:
      return "Error: cannot write into file";
    case WarningBase64DataSize:
      return "Warning: Base64-string length is not a multiple of 4";
    case ErrorBase64IllegalChar:
      return "Error: Base64-string contains an illegal character";
    case WarningBase64Truncated:
      return "Warning: Base64-string is truncated";
    case ErrorBase64OutputTooSmall:
      return "Error: Base64 decode output buffer is too small";
    case ErrorTooDeep:
      return "Error: Elements nested too deeply";
    default:
      return "Unknown";
  }
}

const char* version() {
  return "v2.43";
}

Node Node::parse(const char* text, const char* topName, Results* results) {
  Results local;
  Results& r = results ? *results : local;
  // Results are reset first, so a caller's earlier values never leak into this parse.
  r = Results();
  if (!text) {
    r.error = ErrorNoElements;
    return Node();
  }

  // The nameless, parentless top record collects everything at document level; parseElement's own
  // return value is not needed, because the outcome is read from the state.
  Node top(nullptr, nullptr, false);
  ParserState state(text);
  state.parseElement(top.d_);

  Error error = state.error();
  // A parse that found no element at all is reported as a warning, but only when nothing worse was
  // found.
  if ((error == ErrorNone || error == WarningUnmatchedEndTag) && top.childCount() == 0)
    error = WarningNoTag;

  // A document holding exactly one element and nothing else yields that element. "<a/>" gives a,
  // while a comment beside it makes the result the top record itself. With a declaration, the
  // result is the declaration, which holds the root.
  Node result = top;
  if (top.childCount() == 1 && top.textCount() == 0 && top.rawCount() == 0 &&
      top.attributeCount() == 0)
    result = top.child(0);

  r.error = error;
  if (error != ErrorNone) locate(text, state.errorIndex(), r);
  // Hard errors return the empty node; the two warnings still return the tree built so far.
  if (error != ErrorNone && error != WarningUnmatchedEndTag && error != WarningNoTag) return Node();

  if (topName && *topName && !sameName(result.getName(), topName)) {
    result = result.childNamed(topName);
    if (result.isEmpty()) {
      // A missing topName replaces every result field, setting line and column to 0.
      r = Results{ErrorFirstTagNotFound, 0, 0};
      return Node();
    }
  }
  // The result keeps its document, so that parent() still leads to the declaration.
  if (result.d_ != top.d_) result.d_->anchor = std::exchange(top.d_, nullptr);
  return result;
}

Node Node::parseFile(const char* path, const char* topName, Results* results) {
  Results local;
  Results& r = results ? *results : local;
  r = Results();
  File f(fopen(path, "rb"));
  if (!f) {
    r.error = ErrorFileNotFound;
    return Node();
  }
  std::unique_ptr<char, decltype(&free)> buffer(nullptr, &free);
  size_t length = 0, capacity = 0;
  for (;;) {
    // At least 4096 bytes stay free for each read. The buffer starts at 65536 bytes and doubles,
    // with 4 bytes spare for the terminating zeros.
    if (capacity - length < 4096) {
      capacity = capacity ? capacity * 2 : 65536;
      buffer.reset(static_cast<char*>(mustRealloc(buffer.release(), capacity + 4)));
    }
    size_t n = fread(buffer.get() + length, 1, capacity - length, f.get());
    length += n;
    // The first read that returns nothing ends the loop, at end of file or on a read error alike.
    if (n == 0) break;
  }
  if (length == 0) {
    r.error = ErrorNoData;
    return Node();
  }
  // Four zero bytes end the text, whatever the encoding.
  memset(buffer.get() + length, 0, 4);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer.get());
  int skip = 0;
  // A UTF-8 byte-order mark is skipped; the two-byte marks are skipped only when guessWide is off,
  // and otherwise reach the parser as they are.
  if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    skip = 3;
  } else if (!options.guessWide && length >= 2 &&
             ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xEF && b[1] == 0xFF))) {
    skip = 2;
  }
  return parse(buffer.get() + skip, topName, &r);
}

Node Node::parseFileOrExit(const char* path, const char* topName) {
  // The first 200 bytes decide the encoding. A detected encoding replaces the option for this and
  // every later parse, and the file is closed before parseFile opens it again.
  if (File f{fopen(path, "rb")}) {
    unsigned char head[200];
    size_t n = fread(head, 1, sizeof head, f.get());
    CharEncoding e = detectEncoding(head, static_cast<int>(n), true);
    if (e >= EncodingUtf8 && e <= EncodingGbk)
      setOptions(e, options.guessWide, options.dropWhiteSpace, options.removeComments);
  }
  Results r;
  Node n = parseFile(path, topName, &r);
  // Any nonzero code, warnings such as an unmatched end tag included, ends the process.
  if (r.error != ErrorNone) {
    bool firstTag = r.error == ErrorFirstTagNotFound;
    printf("XML Parsing error inside file '%s'.\n%s\nAt line %i, column %i.\n%s%s%s", path,
           errorText(r.error), r.line, r.column, firstTag ? "First Tag should be '" : "",
           firstTag && topName ? topName : "", firstTag ? "'.\n" : "");
    fflush(stdout);
    exit(255);
  }
  return n;
}

CharEncoding detectEncoding(const void* buffer, int length, bool useDeclaration) {
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  // Fewer than 25 bytes are not enough to judge.
  if (length < 25) return EncodingError;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return EncodingUtf8;

  CharEncoding guess = EncodingUtf8;
  // Checks the UTF-8 structure up to the first NUL or the length: the first lead byte without
  // enough continuation bytes, such as 0xE9 followed by "a", makes the guess EncodingLegacy.
  for (int i = 0; i < length && b[i];) {
    unsigned char c = b[i];
    int n = c >= 0xC2 && c <= 0xDF   ? 2
            : c >= 0xE0 && c <= 0xEF ? 3
            : c >= 0xF0 && c <= 0xF4 ? 4
                                     : 1;
    ++i;
    bool bad = false;
    for (int k = 1; k < n && !bad; ++k, ++i)
      bad = i >= length || b[i] < 0x80 || b[i] > 0xBF;
    if (bad) {
      guess = EncodingLegacy;
      break;
    }
  }
  if (!useDeclaration) return guess;

  // Only the first 200 bytes are searched for an encoding declaration.
  int limit = length < 200 ? length : 200;
  const char* s = static_cast<const char*>(buffer);
  const char* found = static_cast<const char*>(memmem(s, limit, "encoding", 8));
  if (!found) return guess;
  int i = static_cast<int>(found - s) + 8;
  auto skipBlanks = [&] {
    while (i < limit && isBlank(s[i]))
      ++i;
  };
  skipBlanks();
  if (i >= limit || s[i] != '=') return guess;
  ++i;
  skipBlanks();
  if (i >= limit || (s[i] != '"' && s[i] != '\'')) return guess;
  ++i;
  skipBlanks();
  auto startsWith = [&](const char* name) {
    size_t n = strlen(name);
    return i + static_cast<int>(n) <= limit && strncasecmp(s + i, name, n) == 0;
  };
  // Names are compared as case-insensitive prefixes, so "Big5-HKSCS" counts as Big5. A declared
  // UTF-8 that the bytes contradict gives EncodingError, and any unrecognised name gives
  // EncodingLegacy.
  if (startsWith("utf-8") || startsWith("utf8"))
    return guess == EncodingLegacy ? EncodingError : EncodingUtf8;
  if (startsWith("shiftjis") || startsWith("shift-jis") || startsWith("sjis"))
    return EncodingShiftJis;
  if (startsWith("GB2312")) return EncodingGb2312;
  if (startsWith("Big5")) return EncodingBig5;
  if (startsWith("GBK")) return EncodingGbk;
  return EncodingLegacy;
}

}  // namespace xml
