/*
 * Implements the JSON value tree and its text output. The base class's as* conversions throw
 * JsonException, so asking a value for the wrong kind fails. Objects keep their members in a
 * vector, in insertion order, looked up by linear scan. write wraps a value in a JsonTextBuffer
 * that batches output. writeBuffered recurses through arrays and objects, indenting two spaces per
 * level. writeString escapes text for JSON, passing Basic Multilingual Plane UTF-8 through
 * unchanged.
 */
#include <plat/Json.h>

#include <plat/Base64.h>
#include <plat/DString.h>
#include <plat/JsonReader.h>
#include <plat/time.h>
#include <plat/utf8.h>
#include <rdr/OutStream.h>

#include <charconv>
#include <cstring>

namespace plat {

// The default constructor is the type-mismatch error thrown by every failed as* conversion.
JsonException::JsonException() noexcept : Exception("Unexpected JSON type") {
  setTypeName("Json");
}

JsonException::JsonException(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  setMessageV(fmt, args);
  va_end(args);
  setTypeName("JsonException");
}

// --- values --------------------------------------------------------------------------------------

JsonValue::~JsonValue() = default;

JsonNumber* JsonValue::asNumber() {
  throw JsonException();
}
JsonBool* JsonValue::asBool() {
  throw JsonException();
}
JsonNull* JsonValue::asNull() {
  throw JsonException();
}
JsonString* JsonValue::asString() {
  throw JsonException();
}
JsonObject* JsonValue::asObject() {
  throw JsonException();
}
JsonArray* JsonValue::asArray() {
  throw JsonException();
}

namespace {

// Shares ownership of the value as a T; the source holder is emptied first either way.
template <typename T>
SharedPtr<T> castPtr(JsonPtr&& value, T* (JsonValue::*as)()) {
  JsonPtr held(std::move(value));
  if (held) (held.get()->*as)();  // throws on mismatch, releasing held on the way out
  // A null value skips the check and yields a null SharedPtr.
  return SharedPtr<T>::staticCast(std::move(held));
}

}  // namespace

SharedPtr<JsonObject> JsonValue::asObjectPtr(JsonPtr&& value) {
  return castPtr(std::move(value), &JsonValue::asObject);
}

SharedPtr<JsonArray> JsonValue::asArrayPtr(JsonPtr&& value) {
  return castPtr(std::move(value), &JsonValue::asArray);
}

MBuf<unsigned char> JsonValue::asBytes() {
  MBuf<unsigned char> bytes;
  // A non-string value and invalid base64 both throw JsonException.
  if (!base64Decode(asString()->c_str(), bytes)) throw JsonException();
  return bytes;
}

int64_t JsonValue::asTime() {
  int64_t ticks = 0;
  if (!tryParseIsoTime(&ticks, asString()->c_str())) throw JsonException();
  return ticks;
}

String JsonValue::toText() const {
  // Writes at indent 0 into memory, then moves the text out as a String.
  rdr::MemOutStream out;
  rdr::TextWriter w(&out);
  write(w, 0);
  DString text;
  out.moveToString(text);
  return text.takeString();
}

int64_t JsonNumber::getInRange(int64_t min, int64_t max) const {
  // Both bounds are inclusive.
  if (value < min || value > max)
    throw JsonException("Unexpected value: %lld out of range [%lld,%lld]",
                        static_cast<long long>(value), static_cast<long long>(min),
                        static_cast<long long>(max));
  return value;
}

int JsonNumber::toInt() const {
  // Saturates to the int range: 5000000000 gives 2147483647, and -5000000000 gives -2147483648.
  if (value > 2147483646) return 2147483647;
  if (value < -2147483647) return -2147483647 - 1;
  return static_cast<int>(value);
}

JsonString* JsonString::checkLength(int maxLength) {
  // This throws a plain Exception, so a handler for JsonException alone does not catch it.
  if (length() > maxLength) throw Exception("Unexpected value: string too long");
  return this;
}

// --- objects and arrays ------------------------------------------------------------------------

JsonObject::iterator JsonObject::find(const char* name) {
  // Returns the first member with the name.
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (std::strcmp(it->name.c_str(), name) == 0) return it;
  return members_.end();
}

JsonObject::const_iterator JsonObject::find(const char* name) const {
  // Reuses the non-const scan, which modifies nothing.
  return const_cast<JsonObject*>(this)->find(name);
}

JsonPtr JsonObject::get(const char* name) const {
  auto it = find(name);
  // A missing name throws; a member that is present with a null value is returned as it is.
  if (it == members_.end()) throw JsonException("JSON object property '%s' not found", name);
  return it->value;
}

JsonPtr JsonObject::getOptional(const char* name) const {
  auto it = find(name);
  // Absence gives an empty JsonPtr instead of throwing.
  return it == members_.end() ? JsonPtr() : it->value;
}

JsonString* JsonObject::getString(const char* name) const {
  auto it = find(name);
  if (it == members_.end()) throw JsonException("JSON object property '%s' not found", name);
  return it->value->asString();
}

// The copy joins the member's ring only until the cast takes its place, which GCC's dangling
// pointer analysis cannot see.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
SharedPtr<JsonArray> JsonObject::getArray(const char* name) const {
  // A missing name throws from get, and a non-array throws from the cast.
  return JsonValue::asArrayPtr(get(name));
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

JsonArray* JsonObject::getArrayRef(const char* name) const {
  auto it = find(name);
  if (it == members_.end()) throw JsonException("JSON object property '%s' not found", name);
  return it->value->asArray();
}

JsonArray* JsonObject::findArray(const char* name) const {
  auto it = find(name);
  // Missing, null-valued and non-array members all give null here instead of throwing.
  if (it == members_.end() || !it->value) return nullptr;
  try {
    return it->value->asArray();
  } catch (const JsonException&) {
    return nullptr;
  }
}

void JsonObject::set(const char* name, JsonPtr value) {
  auto it = find(name);
  // An existing name keeps its position and gets the new value; a new name is appended at the end.
  if (it != members_.end())
    it->value = std::move(value);
  else
    members_.push_back(Member{String(name), std::move(value)});
}

void JsonObject::remove(const char* name) {
  auto it = find(name);
  // Removing an absent name does nothing.
  if (it != members_.end()) members_.erase(it);
}

JsonPtr JsonArray::get(int index) const {
  // Indices outside [0, size()) throw rather than reading past the vector.
  if (index < 0 || index >= size()) throw JsonException("JSON array index %d not found", index);
  return elements_[index];
}

void JsonArray::appendStrings(const std::set<String>& strings) {
  // Elements are appended in the set's sorted order.
  for (const String& s : strings)
    append(JsonPtr(new JsonString(s.c_str())));
}

void JsonArray::appendStrings(const std::vector<String>& strings) {
  for (const String& s : strings)
    append(JsonPtr(new JsonString(s.c_str())));
}

std::set<String> JsonArray::toStringSet() const {
  std::set<String> out;
  // Any non-string element throws JsonException; duplicate strings collapse into one entry.
  for (const JsonPtr& e : elements_)
    out.insert(String(e->asString()->c_str()));
  return out;
}

std::vector<String> JsonArray::toStringVector() const {
  std::vector<String> out;
  out.reserve(elements_.size());
  for (const JsonPtr& e : elements_)
    out.emplace_back(e->asString()->c_str());
  return out;
}

// --- writing -----------------------------------------------------------------------------------

// Collects output in a block and hands it to the writer in large pieces: a document has many
// small tokens, and each append to a writer costs a call and a terminating NUL.
class JsonTextBuffer {
 public:
  explicit JsonTextBuffer(rdr::TextWriter& out) : out_(out) {}
  JsonTextBuffer(const JsonTextBuffer&) = delete;
  JsonTextBuffer& operator=(const JsonTextBuffer&) = delete;
  ~JsonTextBuffer() { flush(); }

  void put(const char* p, size_t n) {
    // A piece that does not fit flushes the buffer first. One larger than the whole buffer then
    // goes straight to the writer: with 4000 bytes used, 200 bytes flush and are copied, while
    // 5000 bytes flush and are written directly.
    if (n > sizeof buf_ - used_) {
      flush();
      if (n > sizeof buf_) {
        out_.append(p, static_cast<int>(n));
        return;
      }
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void put(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  // A line feed and indent spaces.
  void newLine(int indent) {
    static const char kLine[] = "\n                                                              ";
    // kMax is the number of spaces after the line feed. Deeper indents are written in further
    // chunks of up to kMax spaces.
    constexpr int kMax = sizeof kLine - 2;
    put(kLine, 1 + (indent < kMax ? indent : kMax));
    for (indent -= kMax; indent > 0; indent -= kMax)
      put(kLine + 1, indent < kMax ? indent : kMax);
  }
  void flush() {
    if (used_) out_.append(buf_, static_cast<int>(used_));
    used_ = 0;
  }

 private:
  rdr::TextWriter& out_;
  size_t used_ = 0;
  char buf_[4096];
};

namespace {

// Bytes that need no change gather in the run from run to p. They are written in one put when an
// escape is due, and at the end.
void writeString(JsonTextBuffer& out, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.put('"');
  const char* p = text ? text : "";
  const char* end = p + std::strlen(p);
  const char* run = p;  // bytes that are copied as they stand
  auto escape16 = [&](unsigned v) {
    char e[6] = {'\\',        'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15],
                 kHex[v & 15]};
    out.put(e, 6);
  };
  while (p < end) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      ++p;
      continue;
    }
    const char* at = p;
    if (b < 0x80) {
      ++p;
      out.put(run, at - run);
      run = p;
      switch (b) {
        case '"':
          out.put("\\\"", 2);
          break;
        case '\\':
          out.put("\\\\", 2);
          break;
        case '\n':
          out.put("\\n", 2);
          break;
        case '\r':
          out.put("\\r", 2);
          break;
        case '\t':
          out.put("\\t", 2);
          break;
        default:
          escape16(b);
      }
      continue;
    }
    // The loop relies on utf8Decode moving p past the sequence it reads, since nothing else
    // advances p on this path.
    int cp = utf8Decode(p, static_cast<int>(end - p));
    // A code point below 0x10000 stays as raw UTF-8 within the run.
    if (cp >= 0 && cp < 0x10000) continue;  // copied with the run
    out.put(run, at - run);
    run = p;
    if (cp < 0) {
      out.put("\xEF\xBF\xBD", 3);  // U+FFFD for each invalid sequence
    } else {
      escape16(0xD800 + (((cp - 0x10000) >> 10) & 0x3FF));
      escape16(0xDC00 + (cp & 0x3FF));
    }
  }
  out.put(run, p - run);
  out.put('"');
}

}  // namespace

void jsonWriteString(rdr::TextWriter& out, const char* text) {
  // The local buffer flushes in its destructor, so all the text reaches out before this returns.
  JsonTextBuffer buf(out);
  writeString(buf, text);
}

void JsonNull::writeBuffered(JsonTextBuffer& out, int) const {
  out.put("null", 4);
}

void JsonBool::writeBuffered(JsonTextBuffer& out, int) const {
  if (value)
    out.put("true", 4);
  else
    out.put("false", 5);
}

void JsonNumber::writeBuffered(JsonTextBuffer& out, int) const {
  // An int64 needs at most 20 characters including the sign, so 24 bytes always suffice.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.put(digits, r.ptr - digits);
}

void JsonString::writeBuffered(JsonTextBuffer& out, int) const {
  writeString(out, c_str());
}

// An empty array prints "[]" with no line break. Otherwise each element goes on its own line two
// spaces deeper, and the bracket closes at the caller's indent: [1,2] at indent 0 gives "[", "
// 1,", "  2", "]".
void JsonArray::writeBuffered(JsonTextBuffer& out, int indent) const {
  out.put('[');
  bool first = true;
  for (const JsonPtr& e : elements_) {
    if (!first) out.put(',');
    first = false;
    out.newLine(indent + 2);
    e->writeBuffered(out, indent + 2);
  }
  if (!first) out.newLine(indent);
  out.put(']');
}

// Objects follow the array layout, with each member written as "name":value and no space after the
// colon.
void JsonObject::writeBuffered(JsonTextBuffer& out, int indent) const {
  out.put('{');
  bool first = true;
  for (const Member& m : members_) {
    if (!first) out.put(',');
    first = false;
    out.newLine(indent + 2);
    writeString(out, m.name.c_str());
    out.put(':');
    m.value->writeBuffered(out, indent + 2);
  }
  if (!first) out.newLine(indent);
  out.put('}');
}

// Each top-level write makes its own buffer, whose destructor flushes it, while nested values
// share that buffer through writeBuffered.
#define NB_JSON_WRITE(Class)                                  \
  void Class::write(rdr::TextWriter& out, int indent) const { \
    JsonTextBuffer buf(out);                                  \
    writeBuffered(buf, indent);                               \
  }
NB_JSON_WRITE(JsonNull)
NB_JSON_WRITE(JsonBool)
NB_JSON_WRITE(JsonNumber)
NB_JSON_WRITE(JsonString)
NB_JSON_WRITE(JsonArray)
NB_JSON_WRITE(JsonObject)
#undef NB_JSON_WRITE

}  // namespace plat
