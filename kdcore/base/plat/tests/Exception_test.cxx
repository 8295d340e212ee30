/*
 * Tests the exception types and assertion helpers. It covers how messages are formatted, how
 * fixed-size text buffers cut long input on UTF-8 character boundaries, how system and stdlib
 * errors put the system's text and code into message and type name, and the named kinds. It also
 * checks that ExceptionText brackets a type only when one is set, that failed assertions end the
 * process with status 1 and a report that includes a stack trace, and checked down-casts.
 */
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/utf8.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace plat {
namespace {

// A single argument is kept as literal text, so "%s" survives. With more arguments the text is a
// printf format.
TEST(Exception, MessageAndTypeName) {
  Exception plain("text with %s kept");
  EXPECT_STREQ(plain.str(), "text with %s kept");
  EXPECT_STREQ(plain.typeName(), "");
  Exception fmt("%d items", 3);
  EXPECT_STREQ(fmt.str(), "3 items");
  ExceptionFmt fmt2("only %s", "format");
  EXPECT_STREQ(fmt2.str(), "only format");

  Exception e("base");
  // appendFmt adds ": " and the formatted detail and returns the object, so setTypeName can be
  // chained.
  e.appendFmt("detail %d", 7).setTypeName("Kind");
  EXPECT_STREQ(e.str(), "base: detail 7");
  EXPECT_STREQ(e.typeName(), "Kind");
  // Copying keeps both message and type name.
  Exception copy(e);
  EXPECT_STREQ(copy.str(), "base: detail 7");
  EXPECT_STREQ(copy.typeName(), "Kind");
}

// The three-byte character would end past the message buffer, so the whole character is dropped
// and 254 bytes remain; a 255-byte ASCII message fits whole elsewhere in this file. A 100-byte
// type name is cut to 63.
TEST(Exception, LongTextsAreCutOnCharacterBoundaries) {
  std::string text(254, 'a');
  text += "\xE2\x82\xAC";  // would need bytes 254..256
  Exception e(text.c_str());
  EXPECT_EQ(strlen(e.str()), 254u);
  std::string longType(100, 't');
  e.setTypeName(longType.c_str());
  EXPECT_EQ(strlen(e.typeName()), 63u);
}

// The type name is "System-" plus the code in decimal. The message is the prefix, ": ", strerror's
// text and the code in parentheses.
TEST(SystemException, MessageCarriesSystemTextAndCode) {
  SystemException e("open", ENOENT);
  EXPECT_STREQ(e.typeName(), "System-2");
  EXPECT_EQ(e.errorCode, ENOENT);
  EXPECT_EQ(std::string(e.str()), std::string("open: ") + strerror(ENOENT) + " (2)");

  // An empty prefix drops the ": " separator as well.
  SystemException empty("", EACCES);
  EXPECT_EQ(std::string(empty.str()), std::string(strerror(EACCES)) + " (13)");

  // HRESULT-style negative codes: hex in the message, signed decimal in the type name.
  SystemException hr("CoInitialize", static_cast<int>(0x80070005));
  // For a negative code, the type name shows the code signed in decimal while the message shows
  // its bits in hex.
  EXPECT_STREQ(hr.typeName(), "System--2147024891");
  EXPECT_TRUE(std::string(hr.str()).ends_with(" (80070005)")) << hr.str();

  // The format comes first, then the error code, then the format's arguments.
  SystemExceptionFmt f("bind %s:%d", EADDRINUSE, "127.0.0.1", 80);
  EXPECT_TRUE(std::string(f.str()).starts_with("bind 127.0.0.1:80: ")) << f.str();
  EXPECT_EQ(f.errorCode, EADDRINUSE);

  // A path too long for the message is cut, never the system's text after it; the cut falls
  // between characters.
  const std::string tail = std::string(": ") + strerror(ENAMETOOLONG) + " (36)";
  // A path of ASCII bytes with a two-byte character placed near where the cut falls. The cut must
  // not split that character, and the result must still end with "..." and the whole system text.
  const std::string acute = std::string(221, 'y') + "\xc3\xa9" + std::string(50, 'z');
  for (const std::string& path : {std::string(300, 'x'), acute}) {
    SystemExceptionFmt cut("open(%s)", ENAMETOOLONG, path.c_str());
    const std::string text = cut.str();
    EXPECT_TRUE(text.ends_with("..." + tail)) << text;
    EXPECT_TRUE(text.starts_with("open(" + path.substr(0, 20))) << text;
    EXPECT_TRUE(plat::isValidUtf8(text.c_str())) << text;
    // The text stays below kMessageSize, which leaves room for the terminator.
    EXPECT_LT(text.size(), size_t(Exception::kMessageSize));
  }
}

// errno is read when the object is built, so later calls that change errno do not alter
// errnoValue.
TEST(StdlibException, TakesErrnoAtConstruction) {
  errno = EBADF;
  StdlibException e("fclose %s", "x.txt");
  EXPECT_EQ(e.errnoValue, EBADF);
  EXPECT_STREQ(e.typeName(), "Stdlib-9");
  EXPECT_EQ(std::string(e.str()), std::string("fclose x.txt: ") + strerror(EBADF) + " (9)");
}

TEST(NamedKinds, TypeNamesAndTexts) {
  EXPECT_STREQ(TimedOut("waiting").typeName(), "TimedOut");
  DynamicFnLoadFailed d("SymFromAddr", "dbghelp");
  EXPECT_STREQ(d.str(), "Function SymFromAddr not found in dbghelp library");
  EXPECT_STREQ(d.typeName(), "DynamicFnLoadFailed");

  // formatMessage fills the message of a default ProtocolError, which has no prefix. Passing true
  // adds the "Protocol error: " prefix, and a nullptr text with true still gets the prefix when
  // formatted later.
  ProtocolError p = ProtocolError().formatMessage("bad type %d", 9);
  EXPECT_STREQ(p.str(), "bad type 9");
  EXPECT_STREQ(p.typeName(), "ProtocolError");
  EXPECT_STREQ(ProtocolError("not initialised", true).str(), "Protocol error: not initialised");
  EXPECT_STREQ(ProtocolError(nullptr, true).formatMessage("version %d", 2).str(),
               "Protocol error: version 2");
  // A ProtocolError thrown after formatMessage and caught as Exception keeps its type name.
  try {
    throw ProtocolError().formatMessage("x");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.typeName(), "ProtocolError");
  }
}

// With a type the text reads "[Type] message". Without one only the message is given, and an empty
// message falls back to the default passed in.
TEST(ExceptionText, BracketsTypeOnlyWhenSet) {
  EXPECT_STREQ(ExceptionText(Exception("plain")).c_str(), "plain");
  EXPECT_STREQ(ExceptionText(TimedOut("late")).c_str(), "[TimedOut] late");
  EXPECT_STREQ(ExceptionText(Exception(""), "unknown").c_str(), "unknown");
  // A full message and a full type name both survive.
  std::string msg(255, 'm'), type(63, 't');
  Exception big(msg.c_str());
  big.setTypeName(type.c_str());
  // A full 255-byte message and a full 63-byte type name come back whole: 255 + 63 + 3 for the
  // brackets and the space.
  EXPECT_EQ(strlen(ExceptionText(big).c_str()), 255u + 63u + 3u);
}

TEST(Assertion, FailureObjectDescribesItself) {
  AssertionFail a("x > 0", "file.cxx", 12);
  EXPECT_STREQ(a.str(), "Assertion 'x > 0' failed at file.cxx:12");
  EXPECT_STREQ(a.typeName(), "AssertionFail");
  a.appendFmt("x = %d", -1);
  EXPECT_STREQ(a.str(), "Assertion 'x > 0' failed at file.cxx:12: x = -1");
  EXPECT_EQ(a.line, 12);
  // It can also be thrown and caught as an ordinary exception.
  try {
    throw AssertionFail("c", "f", 1);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.typeName(), "AssertionFail");
  }
}

// The threadsafe style runs each death test in a fresh process. A failed PLAT_ASSERT exits with 1
// and the expression and location; PLAT_ASSERT_MSG appends its formatted text; PLAT_ASSERT_WARN
// returns instead of exiting.
TEST(AssertionDeathTest, FailedAssertionEndsProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int value = 3;
  EXPECT_EXIT(PLAT_ASSERT(value == 4), testing::ExitedWithCode(1),
              "Assertion 'value == 4' failed at .*Exception_test.cxx:[0-9]+");
  EXPECT_EXIT(PLAT_ASSERT_MSG(value < 0, "value %d", value), testing::ExitedWithCode(1),
              "failed at .*: value 3");
  PLAT_ASSERT(value == 3);       // passes
  PLAT_ASSERT_WARN(value == 4);  // returns
}

// The report starts with "Assertion failed: " and the message. On the next line follows a frame:
// an index, some text and a hex address.
TEST(AssertionDeathTest, ReportCarriesStackTrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The runtime report lists the frames below the first (the handler's caller).
  EXPECT_EXIT(assertFailed(AssertionFail("0", "here.cxx", 5)), testing::ExitedWithCode(1),
              "Assertion failed: Assertion '0' failed at here.cxx:5\n *[0-9]+ .* 0x[0-9a-f]+");
}

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
struct Other : Base {};

// assertCast returns the pointer when the object has the target type. For another type it fails an
// assertion naming the target type as null.
TEST(AssertionDeathTest, CheckedDownCast) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Derived d;
  Base* b = &d;
  EXPECT_EQ(assertCast<Derived>(b), &d);
  Other o;
  Base* ob = &o;
  EXPECT_EXIT(assertCast<Derived>(ob), testing::ExitedWithCode(1),
              "Assertion 't' failed at .*: plat::.*Derived is null");
}

// Each line starts with the frame number padded by a space, beginning at 1, and contains a hex
// address.
TEST(StackTrace, ListsFramesWithModules) {
  std::vector<String> lines;
  getStackTrace(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(strstr(lines[0].c_str(), " 1 ") == lines[0].c_str()) << lines[0].c_str();
  EXPECT_TRUE(strstr(lines[0].c_str(), " 0x")) << lines[0].c_str();
}

}  // namespace
}  // namespace plat
