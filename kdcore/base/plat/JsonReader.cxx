/*
 * Parses JSON by recursive descent over an rdr::InStream and turns every failure into a
 * JsonException carrying the current line. readDocument checks the content type, reads one value
 * and, when the input is the reader's own text, refuses anything but blanks after it. readValue
 * picks a parser from the first byte; arrays and objects call it again with depth + 1, so
 * kMaxDepth bounds the recursion. peek and take work in the stream's buffer and refill it through
 * check, which throws rdr::EndOfStream at the end; readDocument reports that as "Truncated JSON".
 * The free functions at the end parse whole texts, copy trees by writing and reparsing them, and
 * format bodies for the log.
 */
#include <plat/JsonReader.h>

#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/utf8.h>
#include <rdr/OutStream.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace plat {

namespace {

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lower-cased and trimmed of blanks at both ends.
std::string normalised(const char* begin, const char* end) {
  while (begin < end && isBlank(*begin))
    ++begin;
  while (end > begin && isBlank(end[-1]))
    --end;
  std::string s(begin, end);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

void checkContentType(const char* contentType) {
  // A null type and the exact text skip parsing. Otherwise "Application/JSON ; Charset=UTF-8"
  // passes, because each side of the semicolon is trimmed and lowered, but "charset = utf-8"
  // fails, since blanks inside a side stay.
  if (!contentType || std::strcmp(contentType, "application/json") == 0) return;
  const char* end = contentType + std::strlen(contentType);
  const char* semi = std::strchr(contentType, ';');
  bool ok = normalised(contentType, semi ? semi : end) == "application/json" &&
            (!semi || normalised(semi + 1, end) == "charset=utf-8");
  if (!ok) throw JsonException("Unknown Content-Type '%s'", contentType);
}

// Objects with more members than this check names for repeats through a hash set.
constexpr size_t kLinearNameCheck = 16;

}  // namespace

void JsonReader::fail(const char* message) {
  throw JsonException("%s at line %d", message, line_);
}

int JsonReader::peek() {
  // check refills the buffer or throws rdr::EndOfStream, so the dereference below always has a
  // byte.
  if (input_->getPtr() == input_->getEnd()) input_->check(true, 1);
  return *input_->getPtr();
}

int JsonReader::take() {
  int c = peek();
  input_->setptr(input_->getPtr() + 1);
  return c;
}

void JsonReader::skipWhitespace() {
  for (;;) {
    const uint8_t* p = input_->getPtr();
    const uint8_t* end = input_->getEnd();
    while (p < end && isBlank(static_cast<char>(*p))) {
      if (*p == '\n') ++line_;
      ++p;
    }
    input_->setptr(p);
    if (p < end) return;
    input_->check(true, 1);  // at the end of the stream this throws rdr::EndOfStream
  }
}

JsonPtr JsonReader::readDocument(const char* contentType) {
  checkContentType(contentType);
  JsonPtr value;
  try {
    value = readValue(0);
  } catch (const rdr::EndOfStream&) {
    // Any value cut short, from a literal to a nested container, ends here.
    fail("Truncated JSON");
  }
  rdr::MemInStream* text = ownText();
  // Only a reader whose ownText is its input knows where the document ends; over other streams the
  // bytes after the value are left for the caller.
  if (text && static_cast<rdr::InStream*>(text) == input_ && !text->atEnd()) {
    try {
      // EndOfStream here only means the text ended in blanks, which is allowed.
      skipWhitespace();
    } catch (const rdr::EndOfStream&) {
    }
    if (!text->atEnd()) fail("Trailing bytes after JSON");
  }
  return value;
}

JsonPtr JsonReader::readValue(int depth) {
  // Depths 0 to 32 are read, so a container at depth 32 can only be empty: its first element would
  // be at 33.
  if (depth > kMaxDepth) fail("Unsupported nesting");
  skipWhitespace();
  switch (peek()) {
    case '[':
      return readArray(depth);
    case '{':
      return readObject(depth);
    case '"':
      return JsonPtr(new JsonString(readString()));
    case 't':
    case 'n':
    case 'f':
      return readLiteral();
  }
  // Any other first byte goes to readNumber, which refuses a non-digit as "Bad value".
  return readNumber();
}

JsonPtr JsonReader::readLiteral() {
  char word[5] = {};
  // Only "false" has five letters. The bytes are taken before comparing, so "nul" at the end of
  // the input throws EndOfStream rather than "Bad value".
  int n = peek() == 'f' ? 5 : 4;
  for (int i = 0; i < n; ++i)
    word[i] = static_cast<char>(take());
  std::string_view w(word, n);
  if (w == "true") return JsonPtr(new JsonBool(true));
  if (w == "null") return JsonPtr(new JsonNull());
  if (w == "false") return JsonPtr(new JsonBool(false));
  fail("Bad value");
}

JsonPtr JsonReader::readArray(int depth) {
  if (take() != '[') fail("Bad array");
  skipWhitespace();
  JsonArray* array = new JsonArray();
  JsonPtr result(array);
  if (peek() == ']') {
    take();
    return result;
  }
  for (;;) {
    array->append(readValue(depth + 1));
    skipWhitespace();
    int c = take();
    if (c == ']') return result;
    if (c != ',') fail("Bad array");
    skipWhitespace();
  }
}

JsonPtr JsonReader::readObject(int depth) {
  if (take() != '{') fail("Bad object");
  skipWhitespace();
  JsonObject* object = new JsonObject();
  JsonPtr result(object);
  if (peek() == '}') {
    take();
    return result;
  }
  std::vector<JsonObject::Member>& members = object->members_;
  std::unordered_set<std::string_view> names;  // filled once the object grows large
  for (;;) {
    String name = readString();
    skipWhitespace();
    if (take() != ':') fail("Bad object");
    // Names contain no NUL (readString refuses it), so the view through c_str covers the whole
    // name.
    std::string_view key(name.c_str());
    bool repeated = false;
    if (members.size() < kLinearNameCheck) {
      for (const JsonObject::Member& m : members)
        if (key == m.name.c_str()) repeated = true;
    } else {
      if (names.empty())
        for (const JsonObject::Member& m : members)
          names.insert(m.name.c_str());
      repeated = names.count(key) != 0;
    }
    // The repeat is refused before its value is read.
    if (repeated) fail("Unsupported object");
    skipWhitespace();
    JsonPtr value = readValue(depth + 1);
    // The name's text stays where it is when the member moves, so the view stays valid.
    members.push_back(JsonObject::Member{std::move(name), std::move(value)});
    if (!names.empty()) names.insert(members.back().name.c_str());
    skipWhitespace();
    int c = take();
    if (c == '}') return result;
    if (c != ',') fail("Bad object");
    skipWhitespace();
  }
}

int JsonReader::readHex4() {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexDigitValue(take());
    // A byte that is not a hex digit stops the escape at once; the caller reports it.
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void JsonReader::readUnicodeEscape(std::string& buf) {
  int v = readHex4();
  if (v < 0) fail("Bad string hex escape");
  if (v >= 0xDC00 && v <= 0xDFFF) fail("Illegal low surrogate");
  if (v == 0) fail("Unsupported string");
  if (v >= 0xD800 && v <= 0xDBFF) {
    int lo = -1;
    if (take() == '\\' && take() == 'u') lo = readHex4();
    if (lo < 0xDC00 || lo > 0xDFFF) fail("Unterminated surrogate pair");
    v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
  }
  // Code points up to U+10FFFF need at most 4 UTF-8 bytes; utf8Encode advances out past those it
  // writes.
  char bytes[4];
  char* out = bytes;
  utf8Encode(v, out);
  buf.append(bytes, out - bytes);
}

String JsonReader::readString() {
  if (take() != '"') fail("Bad string");
  std::string buf;
  for (;;) {
    // Copy the run of plain bytes straight out of the stream's buffer.
    const uint8_t* p = input_->getPtr();
    const uint8_t* end = input_->getEnd();
    const uint8_t* run = p;
    while (p < end && *p != '"' && *p != '\\' && *p >= 0x20)
      ++p;
    buf.append(reinterpret_cast<const char*>(run), p - run);
    input_->setptr(p);
    int c = take();
    if (c == '"') break;
    if (c == 0) fail("Unsupported string");
    if (c < 0x20) fail("Bad string");
    switch (take()) {  // after a backslash
      case '"':
        buf += '"';
        break;
      case '/':
        buf += '/';
        break;
      case '\\':
        buf += '\\';
        break;
      case 'b':
        buf += '\b';
        break;
      case 'f':
        buf += '\f';
        break;
      case 'n':
        buf += '\n';
        break;
      case 'r':
        buf += '\r';
        break;
      case 't':
        buf += '\t';
        break;
      case 'u':
        readUnicodeEscape(buf);
        break;
      default:
        fail("Bad string");
    }
  }
  if (!isValidUtf8(buf.data(), buf.data() + buf.size())) fail("Bad string");
  return String(buf.data(), static_cast<int>(buf.size()));
}

int JsonReader::peekOrEnd() {
  if (input_->getPtr() == input_->getEnd()) {
    try {
      input_->check(true, 1);
    } catch (const rdr::EndOfStream&) {
      return -1;  // a document that is a number alone ends here
    }
  }
  return *input_->getPtr();
}

JsonPtr JsonReader::readNumber() {
  int c = take();
  bool negative = c == '-';
  if (negative) c = take();
  // The magnitude may reach 2^63 only when negative, so INT64_MIN is readable.
  const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  if (!isDigit(c)) fail("Bad value");
  uint64_t value = static_cast<uint64_t>(c - '0');
  // A leading zero ends the integer part, so "01" leaves the 1 for the caller to refuse.
  for (int b = peekOrEnd(); value != 0 && isDigit(b); b = peekOrEnd()) {
    take();
    const uint64_t d = static_cast<uint64_t>(b - '0');
    // The first test keeps value * 10 from wrapping. With value 922337203685477580, a last digit 8
    // fails (the product exceeds limit - 8), while 7 gives INT64_MAX.
    if (value > limit / 10 || value * 10 > limit - d) fail("Unsupported number");
    value = value * 10 + d;
  }
  const int next = peekOrEnd();
  const bool more = next == '.' || next == 'e' || next == 'E';
  // Without strict numbers "-0.5" passes this test and reads as 0, but "-0" alone is refused.
  if (negative && value == 0 && (strictNumbers_ || !more)) fail("Bad value");  // "-0"
  if (!more) {
    return JsonPtr(
        new JsonNumber(negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value)));
  }
  if (strictNumbers_) fail("Unsupported number");
  // Without strict numbers a fraction or an exponent of JSON's grammar reads as 0; a malformed
  // one ("1..2", "1.", "1e") is refused.
  auto digits = [&] {
    if (!isDigit(peekOrEnd())) fail("Bad value");
    while (isDigit(peekOrEnd()))
      take();
  };
  // This take consumes the '.' or the 'e'/'E' found by peekOrEnd.
  if (take() == '.') {
    digits();
    if (peekOrEnd() != 'e' && peekOrEnd() != 'E') return JsonPtr(new JsonNumber(0));
    take();
  }
  if (peekOrEnd() == '+' || peekOrEnd() == '-') take();
  digits();
  return JsonPtr(new JsonNumber(0));
}

// --- text readers and whole-value helpers -------------------------------------------------------

JsonTextReader::JsonTextReader(const char* text, int length, bool strictNumbers)
    : JsonReader(&text_, strictNumbers), text_(text, length) {}

JsonTextReader::JsonTextReader(const char* text, bool strictNumbers)
    : JsonTextReader(text, static_cast<int>(std::strlen(text)), strictNumbers) {}

JsonPtr jsonParseText(const String& text, const char* contentType) {
  // A null string is read as empty text, which fails as truncated.
  const char* s = text.c_str() ? text.c_str() : "";
  JsonTextReader reader(s, true);
  return reader.readDocument(contentType);
}

JsonPtr jsonDeepCopy(const JsonValue& value) {
  // The writer writes only integers, so strict numbers read every written number back.
  String text = value.toText();
  JsonTextReader reader(text.c_str(), true);
  return reader.readDocument(nullptr);
}

String jsonFormatForLog(const MBuf<unsigned char>& body, const char* contentType,
                        bool strictNumbers) {
  try {
    JsonTextReader reader(reinterpret_cast<const char*>(body.buf), body.size, strictNumbers);
    return reader.readDocument(contentType)->toText();
  } catch (const Exception& e) {
    // Any plat::Exception from parsing becomes part of the returned text, so logging a body never
    // throws from here.
    return strFormat("<not JSON-encoded data: %s>", e.str());
  }
}

}  // namespace plat
