/*
 * Checks the JSON reader and writer from the outside. Each test builds either a text or a tree of
 * JsonValue objects and compares the result with exact expectations: the value read, the writer's
 * text, or the message of the thrown JsonException. The helpers parse, error, written and
 * writtenString wrap JsonTextReader and toText so that each case fits on one line. error turns a
 * thrown exception into its message and returns "ok" when nothing is thrown. The reader is tested
 * for grammar errors, number and nesting limits, escapes, Content-Type checks and stream reading.
 * The writer is tested for layout, escaping, invalid UTF-8 and round trips.
 */
#include <plat/DString.h>
#include <plat/JsonReader.h>
#include <plat/utf8.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

// Reads one whole document from a std::string whose size is passed as int. With the default
// nullptr content type the text reads without any Content-Type, which most tests rely on.
JsonPtr parse(const std::string& text, const char* contentType = nullptr) {
  JsonTextReader reader(text.data(), static_cast<int>(text.size()));
  return reader.readDocument(contentType);
}

// The reader's message for a text, or "ok".
std::string error(const std::string& text, bool strictNumbers = true) {
  // strictNumbers defaults to true, so only the lenient cases below pass false.
  try {
    JsonTextReader reader(text.data(), static_cast<int>(text.size()), strictNumbers);
    reader.readDocument(nullptr);
  } catch (const JsonException& e) {
    // Reader errors report the type name "JsonException", unlike the accessor errors in Json_test,
    // which report "Json" or an empty name. Checking it here pins which exception class produced
    // the message.
    EXPECT_STREQ(e.typeName(), "JsonException");
    return e.str();
  }
  // Reaching this line means readDocument returned normally. The value is dropped because only the
  // error text matters.
  return "ok";
}

// Converting toText's result to std::string lets EXPECT_EQ compare and print the whole text.
std::string written(const JsonValue& v) {
  return v.toText().c_str();
}

// Wraps raw bytes in a JsonString so the tests can see how the writer escapes or replaces them.
std::string writtenString(const char* text) {
  return written(JsonString(text));
}

TEST(JsonReader, Errors) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {" {} ", "ok"},
      {"{} x", "Trailing bytes after JSON at line 0"},
      {"\xEF\xBB\xBF{}", "Bad value at line 0"},  // a byte-order mark is not skipped
      {"", "Truncated JSON at line 0"},
      {" \n ", "Truncated JSON at line 1"},
      {"[1,\n2,\nx]", "Bad value at line 2"},
      {"-0", "Bad value at line 0"},
      {"+1", "Bad value at line 0"},
      {"-a", "Bad value at line 0"},
      {"-", "Truncated JSON at line 0"},
      {"01", "Trailing bytes after JSON at line 0"},
      {"1.5", "Unsupported number at line 0"},
      {"1e5", "Unsupported number at line 0"},
      {"9223372036854775808", "Unsupported number at line 0"},
      {"-9223372036854775809", "Unsupported number at line 0"},
      {"tru", "Truncated JSON at line 0"},
      {"trux", "Bad value at line 0"},
      {"truex", "Trailing bytes after JSON at line 0"},
      {"[1,]", "Bad value at line 0"},
      {"[1 2]", "Bad array at line 0"},
      {"{\"a\" 1}", "Bad object at line 0"},
      {"{\"a\":1 \"b\":2}", "Bad object at line 0"},
      {"{a:1}", "Bad string at line 0"},
      {"{\"a\":1,\"a\":2}", "Unsupported object at line 0"},
      {"\"a\\qb\"", "Bad string at line 0"},
      {std::string("\"a\0b\"", 5), "Unsupported string at line 0"},
      {"\"a\tb\"", "Bad string at line 0"},
      {"\"\\u0000\"", "Unsupported string at line 0"},
      {"\"\\u12G4\"", "Bad string hex escape at line 0"},
      {"\"\\uDE00\"", "Illegal low surrogate at line 0"},
      {"\"\\uD83Dx\"", "Unterminated surrogate pair at line 0"},
      {"\"\\uD83D\\u0041\"", "Unterminated surrogate pair at line 0"},
      {"\"\\uFFFE\"", "Bad string at line 0"},
      {"\"\\uFFFF\"", "Bad string at line 0"},  // noncharacters, escaped or not
      {"\"\\uFDD0\"", "Bad string at line 0"},
      {"\"\\uD83F\\uDFFF\"", "Bad string at line 0"},
      {"\"\xEF\xBF\xBF\"", "Bad string at line 0"},
      {"\"\xC3(\"", "Bad string at line 0"},
      {"\"\xED\xA0\x80\"", "Bad string at line 0"},  // an encoded surrogate
      {"\"abc", "Truncated JSON at line 0"},
  };
  // The cases show how errors are classed. A token that cannot start or continue a value is Bad
  // value. Text that ends early is Truncated. A complete value followed by more is Trailing bytes:
  // "01" reads 0 and then finds 1 left over. Grammatical JSON outside the reader's range, such as
  // fractions, exponents, int64 overflow, duplicate names or NUL, is Unsupported.
  for (const Case& c : cases)
    EXPECT_EQ(error(c.text), c.message) << c.text;

  // Numbers with a fraction or an exponent in JSON's grammar read as 0 when numbers are not
  // strict; malformed ones are refused.
  const Case lenientCases[] = {
      {"1.5", "ok"},
      {"1e-5", "ok"},
      {"1e+5", "ok"},
      {"-0.5", "ok"},
      {"0E7", "ok"},
      {"-12.25e-3", "ok"},
      {"1..2", "Bad value at line 0"},
      {"1.", "Bad value at line 0"},
      {"1e", "Bad value at line 0"},
      {"1.e5", "Bad value at line 0"},
      {"1e+", "Bad value at line 0"},
      {"-0", "Bad value at line 0"},
      {"1.5.5", "Trailing bytes after JSON at line 0"},
  };
  // Lenient mode still checks the grammar in full: "1." and "1e+" are Bad value. "1.5.5" reads 1.5
  // and then stops at the second dot, giving trailing bytes.
  for (const Case& c : lenientCases)
    EXPECT_EQ(error(c.text, false), c.message) << c.text;
  // With strict numbers, "-0.5" fails as Bad value, like "-0", rather than as Unsupported number,
  // like "1.5".
  EXPECT_EQ(error("-0.5"), "Bad value at line 0");
  // This constructor takes a C string and the strictness flag, and readDocument is called without
  // a content type.
  JsonTextReader lenient("[2.5,1e5,-0.5,7]", false);
  JsonPtr v = lenient.readDocument();
  ASSERT_EQ(v->asArray()->size(), 4);
  // Fractions and exponents read as 0 while integers keep their value: 2.5 and -0.5 give 0, and 7
  // gives 7.
  EXPECT_EQ(v->asArray()->get(0)->asNumber()->value, 0);
  EXPECT_EQ(v->asArray()->get(2)->asNumber()->value, 0);
  EXPECT_EQ(v->asArray()->get(3)->asNumber()->value, 7);
}

TEST(JsonReader, NumberLimits) {
  // Both ends of the int64_t range read. One past either end is Unsupported number in the Errors
  // test.
  EXPECT_EQ(parse("9223372036854775807")->asNumber()->value, INT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->asNumber()->value, INT64_MIN);
  EXPECT_EQ(parse(" 0 ")->asNumber()->value, 0);
  EXPECT_EQ(parse("[-12,34]")->asArray()->get(0)->asNumber()->value, -12);
}

// The document's value has depth 0, so 33 nested arrays (depth 32) are the most that read.
TEST(JsonReader, NestingLimit) {
  // Builds n opening brackets, the inner text and n closing brackets; nested(2, "1") is "[[1]]".
  auto nested = [](int n, const char* inner) {
    return std::string(n, '[') + inner + std::string(n, ']');
  };
  // A scalar inside counts as a level too. 33 empty arrays reach depth 32, and 32 arrays around 1
  // put the number at depth 32, so 33 arrays around 1 go one level too deep.
  EXPECT_EQ(error(nested(33, "")), "ok");
  EXPECT_EQ(error(nested(32, "1")), "ok");
  EXPECT_EQ(error(nested(34, "")), "Unsupported nesting at line 0");
  EXPECT_EQ(error(nested(33, "1")), "Unsupported nesting at line 0");
  std::string objects;
  for (int i = 0; i < 33; ++i)
    objects += "{\"a\":";
  // Object members nest the same way: 33 objects put the 1 at depth 33 and fail.
  EXPECT_EQ(error(objects + "1" + std::string(33, '}')), "Unsupported nesting at line 0");
  EXPECT_EQ(error(objects + "{}" + std::string(33, '}')), "Unsupported nesting at line 0");
  // substr(5) drops exactly one five-character opening brace, quoted name and colon prefix. That
  // leaves 32 objects, so the inner {} sits at depth 32 and reads.
  EXPECT_EQ(error(objects.substr(5) + "{}" + std::string(32, '}')), "ok");
}

TEST(JsonReader, SurrogatePairs) {
  JsonPtr v = parse("\"\\uD83D\\uDE00 \\u00e9\\/\\b\"");
  EXPECT_STREQ(v->asString()->c_str(), "\xF0\x9F\x98\x80 \xC3\xA9/\b");
  // The writer escapes these four-byte characters as a surrogate pair, and reading that pair back
  // gives the same four bytes.
  EXPECT_EQ(writtenString("\xF0\x9F\x98\x80"), "\"\\uD83D\\uDE00\"");
  EXPECT_EQ(writtenString("\xF4\x8F\xBF\xBD"), "\"\\uDBFF\\uDFFD\"");  // U+10FFFD
  EXPECT_STREQ(parse(writtenString("\xF4\x8F\xBF\xBD"))->asString()->c_str(), "\xF4\x8F\xBF\xBD");
}

TEST(JsonReader, ContentTypes) {
  // Type and parameter names match regardless of case, and spaces around the semicolon and at the
  // end are allowed. Only a non-null result is checked.
  EXPECT_TRUE(parse("1", "application/json"));
  EXPECT_TRUE(parse("1", "Application/JSON ; Charset=UTF-8 "));
  EXPECT_TRUE(parse("1", "application/json;charset=utf-8"));
  // These are refused: a charset other than UTF-8, another media type, an extra parameter and a
  // bare trailing semicolon. The message quotes the header exactly as it was given.
  for (const char* refused : {"application/json; charset=latin1", "text/json",
                              "application/json; charset=utf-8; x=1", "application/json;"}) {
    try {
      parse("1", refused);
      // Reached only if parse returned, which fails the test and names the header that should have
      // been refused.
      ADD_FAILURE() << refused;
    } catch (const JsonException& e) {
      EXPECT_EQ(std::string(e.str()), std::string("Unknown Content-Type '") + refused + "'");
    }
  }
}

TEST(JsonReader, OverOtherStreamsLeavesTheRestUnread) {
  const char text[] = "{\"a\":[1]} trailing";
  // sizeof text - 1 leaves out the terminating NUL.
  rdr::MemInStream in(text, sizeof text - 1);
  JsonReader reader(&in);
  JsonPtr v = reader.readDocument();
  EXPECT_EQ(v->asObject()->getArray("a")->size(), 1);
  // Reading from a general stream stops right after the closing brace, the 9th byte, so "
  // trailing" stays unread for the caller. JsonTextReader, by contrast, refuses trailing bytes.
  EXPECT_EQ(in.pos(), 9);
}

TEST(JsonWriter, Layout) {
  JsonObject o;
  o.set("a", JsonPtr(new JsonNumber(1)));
  JsonArray* b = new JsonArray;
  b->append(JsonPtr(new JsonBool(true)));
  b->append(JsonPtr(new JsonNull));
  o.set("b", JsonPtr(b));
  o.set("c", JsonPtr(new JsonObject));
  o.set("d", JsonPtr(new JsonArray));
  // Layout rules: two spaces of indent per level, one member or element per line, no space after
  // the colon, and empty objects and arrays written as {} and [] inline. Members keep the order in
  // which they were set.
  EXPECT_EQ(written(o),
            "{\n  \"a\":1,\n  \"b\":[\n    true,\n    null\n  ],\n  \"c\":{},\n  \"d\":[]\n}");
  EXPECT_EQ(written(JsonNumber(-42)), "-42");
  EXPECT_EQ(written(JsonBool(false)), "false");
}

TEST(JsonWriter, StringEscapes) {
  // The slash is not escaped. Tab, newline, carriage return, quote and backslash get short
  // escapes.
  EXPECT_EQ(writtenString("a/b"), "\"a/b\"");
  EXPECT_EQ(writtenString("\t\n\r\"\\"), "\"\\t\\n\\r\\\"\\\\\"");
  EXPECT_EQ(writtenString("\b\x7F\x01"), "\"\\u0008\\u007F\\u0001\"");
  // Valid multibyte UTF-8 passes through unescaped.
  EXPECT_EQ(writtenString("\xC3\xA9\xE2\x82\xAC"), "\"\xC3\xA9\xE2\x82\xAC\"");
}

// Text built by code is stored unchecked; the writer never cuts it at an invalid sequence but
// writes U+FFFD for each one, so everything after it survives and the output reads back.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  const char* text =
      "a\xFF"
      "b\xC3(c\xED\xA0\x80"
      "d\xEF\xBF\xBE";
  std::string out = writtenString(text);
  // Each invalid sequence becomes one replacement sequence, and the ASCII bytes between them,
  // including the parenthesis after the second, are kept.
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD(c\xEF\xBF\xBD"
            "d\xEF\xBF\xBD\"");
  EXPECT_TRUE(isValidUtf8(out.c_str()));
  // Reading the output back gives exactly what makeValidUtf8 makes of the input, so the writer and
  // makeValidUtf8 replace the same sequences.
  EXPECT_STREQ(parse(out)->asString()->c_str(), makeValidUtf8(text).c_str());
}

TEST(JsonWriter, RoundTripsAndDeepCopy) {
  // Each document is already in the writer's layout, so reading and writing it must give back
  // identical text. The escaped quotes, the int64 extremes and the surrogate-pair escape check
  // that nothing is lost.
  const char* docs[] = {
      ("{\n  \"name\":\"Acme \\\"Support\\\"\",\n  \"ids\":[\n    1,\n    -2,\n    "
       "9223372036854775807\n  ],\n  \"on\":true,\n  \"none\":null,\n  \"e\":{},\n  \"l\":[]\n}"),
      "[]",
      "\"\\uD83D\\uDE00\"",
      "-9223372036854775808",
  };
  for (const char* d : docs) {
    JsonPtr v = parse(d);
    EXPECT_STREQ(v->toText().c_str(), d);
    // jsonDeepCopy yields a distinct tree that writes the same text.
    JsonPtr copy = jsonDeepCopy(*v);
    EXPECT_NE(copy.get(), v.get());
    EXPECT_STREQ(copy->toText().c_str(), d);
  }
}

TEST(JsonWriter, FormatForLog) {
  // jsonFormatForLog reparses a raw body and lays it out as the writer does. On the reader errors
  // shown here it returns a placeholder holding the reader's message instead of throwing.
  const char body[] = "{ \"a\" : [1,2] }";
  MBuf<unsigned char> bytes;
  // sizeof body - 1 leaves out the terminating NUL so that only the JSON text is in the buffer.
  bytes.assign(sizeof body - 1, reinterpret_cast<const unsigned char*>(body));
  EXPECT_STREQ(jsonFormatForLog(bytes, nullptr, true).c_str(),
               "{\n  \"a\":[\n    1,\n    2\n  ]\n}");
  EXPECT_STREQ(jsonFormatForLog(bytes, "text/html", true).c_str(),
               "<not JSON-encoded data: Unknown Content-Type 'text/html'>");
  const char bad[] = "{1}";
  bytes.assign(sizeof bad - 1, reinterpret_cast<const unsigned char*>(bad));
  EXPECT_STREQ(jsonFormatForLog(bytes, nullptr, true).c_str(),
               "<not JSON-encoded data: Bad string at line 0>");
  MBuf<unsigned char> empty;
  // An empty body yields the same placeholder, carrying the Truncated message.
  EXPECT_STREQ(jsonFormatForLog(empty, nullptr, true).c_str(),
               "<not JSON-encoded data: Truncated JSON at line 0>");
}

TEST(JsonReader, ParseTextHelper) {
  EXPECT_EQ(jsonParseText(String("{\"k\":5}"), "application/json")
                ->asObject()
                ->get("k")
                ->asNumber()
                ->value,
            5);
  // jsonParseText reads with strict numbers, so a fraction throws.
  EXPECT_THROW(jsonParseText(String("{\"k\":5.5}"), nullptr), JsonException);
}

}  // namespace
}  // namespace plat
