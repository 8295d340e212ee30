// The output side of the XML layer: escaping text for XML, and attribute values read as numbers
// with a default. Turning a tree into text is Node::format and Node::writeFile.

#pragma once

namespace xml {

// Escapes texts into a buffer that is kept between calls and grows only when a text needs more
// room (markup is built from many short escaped texts). The result lives until the next call.
class EscapeBuffer {
 public:
  EscapeBuffer() = default;
  EscapeBuffer(const EscapeBuffer&) = delete;
  EscapeBuffer& operator=(const EscapeBuffer&) = delete;
  ~EscapeBuffer() { free(); }

  // & < > " ' become entities; invalid UTF-8 is first repaired (U+FFFD). Null gives "".
  const char* escape(const char* text);
  // The same without the repair.
  const char* escapeRaw(const char* text);
  void free();

  // Bytes of the escaped text, without the NUL.
  static int escapedLength(const char* text);

  int capacity() const { return capacity_; }

 private:
  char* buffer_ = nullptr;
  int capacity_ = 0;
};

// Writes the escaped text and a NUL into dest, which holds escapedLength(text) + 1 bytes;
// returns dest.
char* escapeInto(char* dest, const char* text);

// Attribute values with a default: null (and, for the numbers, the empty text) gives the default;
// other texts convert as the C library does (0 for no digits). Integers saturate at 32 bits.
const char* asText(const char* value, const char* dflt);
char asByte(const char* value, char dflt);
char asChar(const char* value, char dflt);
double asDouble(const char* value, double dflt);
int asInt(const char* value, int dflt);
long asLong(const char* value, long dflt);

}  // namespace xml
