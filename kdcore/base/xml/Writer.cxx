/*
 * Turns a node tree back into XML text, and escapes text for it. formatData walks a record and its
 * descendants once into an Output, which either only counts bytes or copies them. Node::format
 * runs it twice, first to measure and then into a buffer of exactly that size, so both passes must
 * emit identical bytes. Node::writeFile adds a byte order mark and an XML declaration when needed
 * and then writes format's result. Escaping is one loop written twice, escapedLength and
 * escapeInto, which must agree byte for byte because the first sizes the buffer the second fills.
 */
#include <xml/Writer.h>

#include <xml/Node.h>
#include <xml/Parser.h>

#include <plat/String.h>
#include <plat/utf8.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace xml {

namespace {

// The entity of one of the five special characters, or null.
const char* entityOf(char c) {
  // Only these five bytes get an entity; escapedLength and escapeInto copy every other character
  // unchanged.
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}

// Counts the bytes of the output, or writes them when given a destination.
class Output {
 public:
  // A null dest makes a counting pass: length_ still advances by exactly what a writing pass would
  // copy.
  explicit Output(char* dest) : dest_(dest) {}

  void put(const char* s, int n) {
    if (dest_) memcpy(dest_ + length_, s, n);
    length_ += n;
  }
  void put(const char* s) { put(s, static_cast<int>(strlen(s))); }
  void put(char c) { put(&c, 1); }
  void tabs(int n) {
    for (int i = 0; i < n; ++i)
      put('\t');
  }
  void escaped(const char* s) {
    // escapeInto also writes a NUL one byte past what length_ counts; the next put overwrites it,
    // and Node::format's measured size plus one leaves room for it at the end.
    if (dest_) escapeInto(dest_ + length_, s);
    length_ += EscapeBuffer::escapedLength(s);
  }
  int length() const { return length_; }

 private:
  char* dest_;
  int length_ = 0;
};

// Writes the record and its descendants. A level of -1 writes no tabs and no line feeds; -2
// keeps an element's only text on the line of its tags. Iterative, so any depth is safe.
void formatData(const NodeData* root, Output& out, int rootLevel) {
  // d is the record, level its own indent (or -1 or -2), contentLevel the level its child elements
  // open at, and item the next entry of d->order to emit.
  struct Frame {
    const NodeData* d;
    int level;
    int contentLevel;
    int item;
  };
  std::vector<Frame> stack;

  auto open = [&](const NodeData* d, int level) {
    int items = d->orderCount();
    int own = level;
    // An element whose only item is one text gets -2 and prints on one line: at level 1 it becomes
    // a tab, <a>x</a> and a line feed.
    if (level >= 0 && items == 1 && d->textCount == 1 && !d->isDeclaration) own = -2;
    // An unnamed record, the top of a document, writes no tags; its content is emitted at its own
    // level.
    if (d->name) {
      out.tabs(level > 0 ? level : 0);
      out.put('<');
      if (d->isDeclaration) out.put('?');
      out.put(d->name);
      for (int i = 0; i < d->attributeCount; ++i) {
        const Attribute& a = d->attributes[i];
        // Attributes with a null or empty name are skipped; a null value writes the name alone, as
        // for a declaration's data without attribute form.
        if (!a.name || !*a.name) continue;
        out.put(' ');
        out.put(a.name);
        if (a.value) {
          out.put("=\"");
          out.escaped(a.value);
          out.put('"');
        }
      }
      if (d->isDeclaration) {
        out.put("?>");
        if (own != -1) out.put('\n');
      } else if (items > 0) {
        out.put('>');
        if (own >= 0) out.put('\n');
      }
    }
    int contentLevel = own;
    // Only a real element indents its children one step further; a declaration's content stays at
    // the declaration's level. An own of -2 gives -1 here, so nested content gets no tabs or line
    // feeds.
    if (d->name && !d->isDeclaration && own != -1) contentLevel = own + 1;
    stack.push_back({d, own, contentLevel, 0});
  };

  auto close = [&](const Frame& f) {
    const NodeData* d = f.d;
    // A declaration was already ended with "?>" in open, and an unnamed record has no tags.
    if (!d->name || d->isDeclaration) return;
    if (d->orderCount() > 0) {
      if (f.level >= 0) out.tabs(f.level);
      out.put("</");
      out.put(d->name);
      out.put('>');
    } else {
      out.put("/>");
    }
    if (f.level != -1) out.put('\n');
  };

  open(root, rootLevel);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // The end tag is written only after the whole content, which keeps document order without
    // recursion.
    if (f.item >= f.d->orderCount()) {
      close(f);
      stack.pop_back();
      continue;
    }
    // Each entry packs a content kind in its low two bits and an index into that kind's array
    // above them: entry 9 is kind 1 at index 2.
    int entry = f.d->order[f.item++];
    int index = entry >> 2;
    switch (entry & 3) {
      case ContentText: {
        const char* t = f.d->texts[index];
        // Empty texts are skipped so they add no blank indented line.
        if (!*t) break;
        if (f.level >= 0) out.tabs(f.level + 1);
        out.escaped(t);
        if (f.level >= 0) out.put('\n');
        break;
      }
      case ContentRaw: {
        const RawSection& r = f.d->raws[index];
        // Raw sections go out verbatim between their markers, never escaped; at level -2 the tabs
        // call gets -1 and writes none.
        if (f.level != -1) out.tabs(f.level + 1);
        out.put(r.openMarker);
        out.put(r.value);
        out.put(r.closeMarker);
        if (f.level != -1) out.put('\n');
        break;
      }
      case ContentElement:
        open(f.d->children[index], f.contentLevel);  // may move the stack: f is not used again
        break;
    }
  }
}

// Clamps a strtol result to the int range where long is wider than int: "5000000000" gives
// 2147483647.
long saturate(long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

}  // namespace

// --- escaping ------------------------------------------------------------------------------------

int EscapeBuffer::escapedLength(const char* text) {
  int n = 0;
  // A multi-byte character, by the current encoding's lead-byte table, is taken whole, so none of
  // its trail bytes is ever read as a special character.
  for (const char* p = text; *p;) {
    if (const char* e = entityOf(*p)) {
      n += static_cast<int>(strlen(e));
      ++p;
    } else {
      int k = charLength(p);
      n += k;
      p += k;
    }
  }
  return n;
}

char* escapeInto(char* dest, const char* text) {
  char* o = dest;
  // Walks exactly as escapedLength does, since that count sized dest.
  for (const char* p = text; *p;) {
    if (const char* e = entityOf(*p)) {
      size_t k = strlen(e);
      memcpy(o, e, k);
      o += k;
      ++p;
    } else {
      int k = charLength(p);
      memcpy(o, p, k);
      o += k;
      p += k;
    }
  }
  *o = '\0';
  return dest;
}

const char* EscapeBuffer::escape(const char* text) {
  // The repaired copy only has to live through escapeRaw, which leaves its escaped form in
  // buffer_.
  if (text && !plat::isValidUtf8(text)) {
    plat::String repaired = plat::makeValidUtf8(text);
    return escapeRaw(repaired.c_str());
  }
  return escapeRaw(text);
}

const char* EscapeBuffer::escapeRaw(const char* text) {
  if (!text) text = "";
  int needed = escapedLength(text) + 1;
  // The buffer only grows; its old contents are dropped because every call rewrites it from the
  // start.
  if (capacity_ < needed) {
    free();
    buffer_ = static_cast<char*>(mustAlloc(needed));
    capacity_ = needed;
  }
  return escapeInto(buffer_, text);
}

void EscapeBuffer::free() {
  ::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
}

// --- text form of a tree -------------------------------------------------------------------------

char* Node::format(bool formatted, int* length) const {
  // Reset first so the caller sees length 0 when the node is empty and null is returned.
  if (length) *length = 0;
  if (!d_) return nullptr;
  // Indented output only when it is asked for and white space is being dropped; otherwise level -1
  // adds no tabs or line feeds.
  int level = formatted && dropsWhiteSpace() ? 0 : -1;
  Output measure(nullptr);
  formatData(d_, measure, level);
  // One more byte for the terminator written after the second pass.
  char* text = static_cast<char*>(mustAlloc(measure.length() + 1));
  Output write(text);
  formatData(d_, write, level);
  text[write.length()] = '\0';
  if (length) *length = write.length();
  return text;
}

int Node::writeFile(const char* path, const char* encodingName, bool formatted) const {
  // An empty node creates no file and reports no error.
  if (!d_) return 0;
  FILE* f = fopen(path, "wb");
  if (!f) return ErrorCannotOpenWriteFile;

  bool ok = true;
  // After the first short write ok stays false, and later writes are skipped.
  auto write = [&](const char* s, size_t n) { ok = ok && fwrite(s, 1, n, f) == n; };
  const char* bom = "\xEF\xBB\xBF";
  CharEncoding encoding = currentEncoding();
  // A declaration at the top, or as the first child of the unnamed top record, is written by
  // format itself, so none is added.
  bool startsWithDeclaration =
      d_->isDeclaration || (!d_->name && d_->childCount > 0 && d_->children[0]->isDeclaration);
  if (!startsWithDeclaration) {
    // For UTF-8 and Shift-JIS the name follows the current encoding and encodingName is ignored;
    // otherwise it defaults to ISO-8859-1.
    const char* name = encodingName ? encodingName : "ISO-8859-1";
    if (encoding == EncodingUtf8) {
      write(bom, 3);
      name = "utf-8";
    } else if (encoding == EncodingShiftJis) {
      name = "SHIFT-JIS";
    }
    char line[256];
    int n = snprintf(line, sizeof line, "<?xml version=\"1.0\" encoding=\"%s\"?>\n", name);
    // snprintf returns the untruncated length, so the write is capped at the 255 bytes actually
    // held in line.
    write(line, n < static_cast<int>(sizeof line) ? n : sizeof line - 1);
  } else if (encoding == EncodingUtf8) {
    write(bom, 3);
  }
  int length = 0;
  char* body = format(formatted, &length);
  write(body, length);
  freeText(body);
  // fclose flushes buffered data, so its failure counts as a write failure.
  if (fclose(f) != 0) ok = false;
  return ok ? ErrorNone : ErrorCannotWriteFile;
}

// --- values with a default -----------------------------------------------------------------------

const char* asText(const char* value, const char* dflt) {
  return value ? value : dflt;
}

char asByte(const char* value, char dflt) {
  // Read through asInt, then cut to a char.
  return value && *value ? static_cast<char>(asInt(value, 0)) : dflt;
}

char asChar(const char* value, char dflt) {
  // The first byte of the text, not a number.
  return value && *value ? *value : dflt;
}

double asDouble(const char* value, double dflt) {
  return value && *value ? strtod(value, nullptr) : dflt;
}

int asInt(const char* value, int dflt) {
  return value && *value ? static_cast<int>(saturate(strtol(value, nullptr, 10))) : dflt;
}

long asLong(const char* value, long dflt) {
  return value && *value ? saturate(strtol(value, nullptr, 10)) : dflt;
}

}  // namespace xml
