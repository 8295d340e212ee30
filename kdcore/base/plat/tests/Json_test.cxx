/*
 * Checks the JSON value classes directly: kind-checking accessors, number ranges and clamping,
 * string conversions, object member order and lookup, array element access, and shared ownership
 * through JsonPtr. messageOf runs a callable and reports the message and type name of any plat
 * Exception it throws, so a test can pin both the text and the class that reported it. Tracked
 * counts its live instances so that a test can see exactly when a shared value is freed.
 */
#include <plat/Json.h>
#include <plat/JsonReader.h>

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

// Counts live instances, to see when shared values are freed.
struct Tracked : JsonNull {
  // An inline static member needs no separate definition. The count is shared by every test in
  // this file, and the checks expect it back at 0 once each holder is gone.
  static inline int alive = 0;
  Tracked() { ++alive; }
  ~Tracked() override { --alive; }
};

template <typename F>
std::string messageOf(F f, std::string* typeName = nullptr) {
  // Returns "<no exception>" when f returns normally, so a missing throw shows up as a readable
  // mismatch. Catching the base Exception lets one helper report the type name of any subclass.
  try {
    f();
  } catch (const Exception& e) {
    if (typeName) *typeName = e.typeName();
    return e.str();
  }
  return "<no exception>";
}

TEST(JsonValue, AccessorsOfOtherKindsThrowOneException) {
  JsonPtr s(new JsonString("text"));
  EXPECT_STREQ(s->asString()->c_str(), "text");
  std::string type;
  // asNumber on a string reports type name "Json".
  EXPECT_EQ(messageOf([&] { s->asNumber(); }, &type), "Unexpected JSON type");
  EXPECT_EQ(type, "Json");
  // The other accessors are only checked to throw something catchable as JsonException.
  EXPECT_THROW(s->asBool(), JsonException);
  EXPECT_THROW(s->asNull(), JsonException);
  EXPECT_THROW(s->asObject(), JsonException);
  EXPECT_THROW(s->asArray(), JsonException);
  EXPECT_THROW(JsonNumber(1).asString(), JsonException);
}

TEST(JsonValue, Numbers) {
  JsonNumber n(10);
  // getInRange accepts both bounds, so 0 and 10 pass for [0,10]. 11 fails with a message that
  // quotes the value and the range.
  EXPECT_EQ(n.getInRange(0, 10), 10);
  EXPECT_EQ(JsonNumber(0).getInRange(0, 10), 0);
  std::string type;
  EXPECT_EQ(messageOf([] { JsonNumber(11).getInRange(0, 10); }, &type),
            "Unexpected value: 11 out of range [0,10]");
  EXPECT_EQ(type, "JsonException");
  EXPECT_EQ(JsonNumber(2147483647).toInt(), 2147483647);
  // toInt clamps to the 32-bit range: 9000000000 gives 2147483647, -9000000000 gives -2147483648,
  // and values already in range are kept.
  EXPECT_EQ(JsonNumber(9000000000).toInt(), 2147483647);
  EXPECT_EQ(JsonNumber(-2147483647 - 1).toInt(), -2147483647 - 1);
  EXPECT_EQ(JsonNumber(-9000000000).toInt(), -2147483647 - 1);
  EXPECT_EQ(JsonNumber(-5).toInt(), -5);
}

TEST(JsonValue, StringConversions) {
  JsonString hello("hello");
  // checkLength returns the same object, so calls can be chained.
  EXPECT_EQ(hello.checkLength(5), &hello);
  JsonString longer("hello!");
  // The type starts as "x" so the later check proves typeName was overwritten with an empty name.
  std::string type = "x";
  EXPECT_EQ(messageOf([&] { longer.checkLength(5); }, &type), "Unexpected value: string too long");
  EXPECT_EQ(type, "");

  // asBytes turns the four characters into the three bytes checked below. A one-character string
  // cannot be converted and throws.
  MBuf<unsigned char> bytes = JsonString("QUJD").asBytes();
  ASSERT_EQ(bytes.size, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.buf), 3), "ABC");
  EXPECT_THROW(JsonString("Q").asBytes(), JsonException);

  // The same instant, written in UTC and with an offset one hour ahead, gives equal times, so the
  // offset is applied. A date without a time, or a number, throws.
  EXPECT_EQ(JsonString("2024-03-05T10:20:30Z").asTime(),
            JsonString("2024-03-05T11:20:30+01:00").asTime());
  EXPECT_THROW(JsonString("2024-03-05").asTime(), JsonException);
  EXPECT_THROW(JsonNumber(3).asTime(), JsonException);
}

TEST(JsonObject, MembersKeepInsertionOrder) {
  JsonObject o;
  o.set("a", JsonPtr(new JsonNumber(1)));
  o.set("b", JsonPtr(new JsonNumber(2)));
  o.set("c", JsonPtr(new JsonNumber(3)));
  // Setting an existing name replaces the value in place, so b keeps its second position.
  o.set("b", JsonPtr(new JsonString("new")));
  o.set("d", JsonPtr(new JsonBool(true)));
  std::string order;
  for (const auto& m : o)
    order += m.name.c_str();
  EXPECT_EQ(order, "abcd");
  EXPECT_STREQ(o.getString("b")->c_str(), "new");
  // Removing an absent name does nothing. Removing the first member moves b to the front.
  o.remove("x");
  EXPECT_EQ(o.size(), 4);
  o.remove("a");
  EXPECT_EQ(o.begin()->name, "b");
  EXPECT_EQ(o.size(), 3);

  std::string type;
  // get throws for a missing name, while getOptional returns an empty pointer.
  EXPECT_EQ(messageOf([&] { o.get("zz"); }, &type), "JSON object property 'zz' not found");
  EXPECT_EQ(type, "JsonException");
  EXPECT_FALSE(o.getOptional("zz"));
  EXPECT_EQ(o.getOptional("c")->asNumber()->value, 3);
  // findArray returns nullptr both for a missing name and for a value that is not an array, while
  // getArray and getString throw for the wrong kind.
  EXPECT_EQ(o.findArray("c"), nullptr);
  EXPECT_EQ(o.findArray("zz"), nullptr);
  EXPECT_THROW(o.getArray("c"), JsonException);
  EXPECT_THROW(o.getString("c"), JsonException);
  EXPECT_EQ(o.find("B"), o.end());  // names compare byte for byte

  o.set("list", JsonPtr(new JsonArray()));
  EXPECT_NE(o.findArray("list"), nullptr);
  // getArrayRef, findArray and getArray all reach the same stored array, not a copy.
  EXPECT_EQ(o.getArrayRef("list"), o.findArray("list"));
  EXPECT_EQ(o.getArray("list").get(), o.findArray("list"));
}

TEST(JsonArray, ElementsAndStrings) {
  JsonArray a;
  a.appendStrings(std::vector<String>{String("b"), String("a"), String("b")});
  // A vector is appended in its own order with duplicates kept, and a set in its sorted order. So
  // y and z arrive as y then z, and element 3 is y.
  a.appendStrings(std::set<String>{String("z"), String("y")});
  EXPECT_EQ(a.size(), 5);
  std::vector<String> v = a.toStringVector();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], "b");
  EXPECT_EQ(v[3], "y");
  std::set<String> s = a.toStringSet();
  // The set collapses the two b's, leaving 4 distinct strings.
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(a.get(4)->asString()->length(), 1);
  // get takes a signed index, refuses both -1 and size(), and names the index in the message.
  EXPECT_EQ(messageOf([&] { a.get(-1); }), "JSON array index -1 not found");
  EXPECT_EQ(messageOf([&] { a.get(5); }), "JSON array index 5 not found");
  a.append(JsonPtr(new JsonNumber(1)));
  // Once a non-string element is present, both conversions throw rather than skipping it.
  EXPECT_THROW(a.toStringSet(), JsonException);
  EXPECT_THROW(a.toStringVector(), JsonException);
}

TEST(JsonValue, SharingAndPointerCasts) {
  {
    // The value is held by both arrays and the local pointer. After the pointer and the first
    // array are dropped, second is the last holder, so one Tracked stays alive until the scope
    // ends.
    JsonPtr shared(new Tracked);
    JsonArray* first = new JsonArray;
    JsonPtr firstHolder(first);
    JsonArray second;
    first->append(shared);
    second.append(shared);
    shared.reset();
    firstHolder.reset();  // the value lives on in the second array
    EXPECT_EQ(Tracked::alive, 1);
  }
  EXPECT_EQ(Tracked::alive, 0);

  // A failed cast empties the holder and frees a value nobody else holds.
  JsonArray* array = new JsonArray;
  array->append(JsonPtr(new Tracked));
  JsonPtr holder(array);
  // On a kind mismatch asObjectPtr throws and still leaves the moved-from holder empty. Because
  // that holder was the only one, the array and the Tracked inside it are freed.
  EXPECT_THROW(JsonValue::asObjectPtr(std::move(holder)), JsonException);
  EXPECT_FALSE(holder);
  EXPECT_EQ(Tracked::alive, 0);

  JsonPtr object(new JsonObject);
  // other keeps a second reference so the typed pointer can be compared. A successful cast also
  // empties the source and points at the same object.
  JsonPtr other = object;
  SharedPtr<JsonObject> typed = JsonValue::asObjectPtr(std::move(object));
  EXPECT_FALSE(object);
  EXPECT_EQ(static_cast<JsonValue*>(typed.get()), other.get());
}

}  // namespace
}  // namespace plat
