// JSON values: a small tree of typed values shared through plat::SharedPtr, so one value can sit
// in several containers at once. Numbers are signed 64-bit integers only; strings are valid
// UTF-8 without NUL, surrogates or noncharacters (JsonReader.h lists what the reader refuses);
// object member names are unique and keep their insertion order. Every type mismatch throws one
// JsonException.

#pragma once

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <set>
#include <vector>

namespace rdr {
class TextWriter;
}

namespace plat {

class JsonNumber;
class JsonBool;
class JsonNull;
class JsonString;
class JsonObject;
class JsonArray;
class JsonValue;
class JsonTextBuffer;

using JsonPtr = SharedPtr<JsonValue>;

class JsonException : public Exception {
 public:
  // The type-mismatch form: "Unexpected JSON type", type name "Json".
  JsonException() noexcept;
  // The formatted form, type name "JsonException".
  explicit JsonException(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

class JsonValue {
 public:
  JsonValue() = default;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  virtual ~JsonValue();

  // Each concrete class returns itself from the accessor of its own kind; every other accessor
  // throws the type-mismatch JsonException.
  virtual JsonNumber* asNumber();
  virtual JsonBool* asBool();
  virtual JsonNull* asNull();
  virtual JsonString* asString();
  virtual JsonObject* asObject();
  virtual JsonArray* asArray();
  // Writes the value as JSON text; nested lines are indented by indent + 2 spaces.
  virtual void write(rdr::TextWriter& out, int indent) const = 0;
  // The same into a buffer in front of the writer: containers write their elements this way
  // so a document is not written token by token.
  virtual void writeBuffered(JsonTextBuffer& out, int indent) const = 0;

  // The holder is always left empty, also when the type does not match (then it throws).
  static SharedPtr<JsonObject> asObjectPtr(JsonPtr&& value);
  static SharedPtr<JsonArray> asArrayPtr(JsonPtr&& value);

  // A string value decoded from Base64, or parsed as an ISO 8601 time (100 ns ticks since
  // 1601); an undecodable text is a type mismatch.
  MBuf<unsigned char> asBytes();
  int64_t asTime();

  // The value written with indentation 0.
  String toText() const;
};

class JsonNumber : public JsonValue {
 public:
  explicit JsonNumber(int64_t v) : value(v) {}
  JsonNumber* asNumber() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;

  // The value when min <= value <= max, else JsonException "Unexpected value: ... out of range".
  int64_t getInRange(int64_t min, int64_t max) const;
  // The value saturated to 32 bits.
  int toInt() const;

  int64_t value;
};

class JsonBool : public JsonValue {
 public:
  explicit JsonBool(bool v) : value(v) {}
  JsonBool* asBool() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;

  bool value;
};

class JsonNull : public JsonValue {
 public:
  JsonNull* asNull() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;
};

class JsonString : public JsonValue, public String {
 public:
  explicit JsonString(const char* text) : String(text) {}
  explicit JsonString(String&& text) : String(std::move(text)) {}
  JsonString* asString() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;

  // This string when its byte length is at most maxLength, else plat::Exception
  // "Unexpected value: string too long".
  JsonString* checkLength(int maxLength);
};

class JsonObject : public JsonValue {
 public:
  struct Member {
    String name;
    JsonPtr value;
  };
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  JsonObject* asObject() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;

  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  int size() const { return static_cast<int>(members_.size()); }

  iterator find(const char* name);
  const_iterator find(const char* name) const;
  // The member's value; JsonException "JSON object property '%s' not found" when absent.
  JsonPtr get(const char* name) const;
  // The member's value, or an empty pointer when absent.
  JsonPtr getOptional(const char* name) const;
  // Borrowed from this object.
  JsonString* getString(const char* name) const;
  SharedPtr<JsonArray> getArray(const char* name) const;
  JsonArray* getArrayRef(const char* name) const;
  // The member when it exists and is an array, else null; never throws.
  JsonArray* findArray(const char* name) const;

  // Replaces an existing member's value in place, or appends a new member.
  void set(const char* name, JsonPtr value);
  void remove(const char* name);

 private:
  friend class JsonReader;
  std::vector<Member> members_;
};

class JsonArray : public JsonValue {
 public:
  using iterator = std::vector<JsonPtr>::iterator;
  using const_iterator = std::vector<JsonPtr>::const_iterator;

  JsonArray* asArray() override { return this; }
  void write(rdr::TextWriter& out, int indent) const override;
  void writeBuffered(JsonTextBuffer& out, int indent) const override;

  int size() const { return static_cast<int>(elements_.size()); }
  iterator begin() { return elements_.begin(); }
  iterator end() { return elements_.end(); }
  const_iterator begin() const { return elements_.begin(); }
  const_iterator end() const { return elements_.end(); }

  void append(JsonPtr value) { elements_.push_back(std::move(value)); }
  // JsonException "JSON array index %d not found" outside 0..size-1.
  JsonPtr get(int index) const;

  void appendStrings(const std::set<String>& strings);
  void appendStrings(const std::vector<String>& strings);
  // Every element must be a string (else the type-mismatch exception).
  std::set<String> toStringSet() const;
  std::vector<String> toStringVector() const;

 private:
  std::vector<JsonPtr> elements_;
};

}  // namespace plat
