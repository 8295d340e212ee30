// The JSON reader and writer: a recursive-descent parser over an rdr::InStream with a line
// counter for its messages, a nesting limit and an integers-only number grammar, and one fixed,
// indented output layout.
//
// What the reader takes is narrower than JSON itself, on purpose, and peers rely on it:
// - numbers are integers within 64 bits; "-0" is refused ("Bad value"), and a fraction or an
//   exponent is refused with strictNumbers ("Unsupported number"); without it a number with
//   them in JSON's grammar ("-0.5", "1e+5") reads as 0 and a malformed one ("1..2") is refused;
// - strings are NUL-terminated texts, so a NUL, raw or as "\u0000", is refused ("Unsupported
//   string");
// - strings must be valid UTF-8 without surrogates or noncharacters (U+FDD0 to U+FDEF and code
//   points ending in FFFE or FFFF), escaped or not ("Bad string");
// - member names are unique ("Unsupported object"); a byte-order mark is not skipped.

#pragma once

#include <plat/Json.h>
#include <rdr/InStream.h>

#include <string>

namespace rdr {
class TextWriter;
}

namespace plat {

class JsonReader {
 public:
  static constexpr int kMaxDepth = 32;

  JsonReader(rdr::InStream* input, bool strictNumbers = true)
      : input_(input), strictNumbers_(strictNumbers) {}
  virtual ~JsonReader() = default;

  // Checks the content type (null or "application/json", optionally with
  // "; charset=utf-8"), reads one value and, over the reader's own text, refuses anything
  // but blanks after it. Every failure is a JsonException.
  JsonPtr readDocument(const char* contentType = nullptr);
  // One value at the given nesting depth (the document's value has depth 0).
  JsonPtr readValue(int depth);
  void skipWhitespace();
  // Throws JsonException "<message> at line <line>".
  [[noreturn]] void fail(const char* message);

  int line() const { return line_; }

 protected:
  // The stream whose end is the end of the document, or null when bytes may follow.
  virtual rdr::MemInStream* ownText() { return nullptr; }

 private:
  int peek();
  int take();
  int peekOrEnd();  // -1 at the end of the input
  JsonPtr readArray(int depth);
  JsonPtr readObject(int depth);
  String readString();
  void readUnicodeEscape(std::string& buf);
  int readHex4();
  JsonPtr readNumber();
  JsonPtr readLiteral();

  rdr::InStream* input_;
  int line_ = 0;
  bool strictNumbers_;
};

// A reader over a text (bytes and length, or NUL-terminated).
class JsonTextReader : public JsonReader {
 public:
  JsonTextReader(const char* text, int length, bool strictNumbers = true);
  explicit JsonTextReader(const char* text, bool strictNumbers = true);

 protected:
  rdr::MemInStream* ownText() override { return &text_; }

 private:
  rdr::MemInStream text_;
};

// Parses a whole document with strict numbers; contentType may be null.
JsonPtr jsonParseText(const String& text, const char* contentType = nullptr);
// An independent copy of a value tree.
JsonPtr jsonDeepCopy(const JsonValue& value);
// One JSON string literal. Invalid UTF-8 in text is written as U+FFFD, one per invalid
// sequence, so the output is always valid JSON.
void jsonWriteString(rdr::TextWriter& out, const char* text);
// A message body for the log: the body parsed and written again, or
// "<not JSON-encoded data: %s>" with the reason.
String jsonFormatForLog(const MBuf<unsigned char>& body, const char* contentType,
                        bool strictNumbers);

}  // namespace plat
