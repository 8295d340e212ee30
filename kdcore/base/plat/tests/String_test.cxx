/*
 * Checks the plat string helpers against fixed cases: bounded appends and copies that never split
 * a multi-byte character, null-tolerant lengths, affix tests and searches, the null-aware String
 * and SecureString classes, in-place edits, and the cursor tokenisers. Each test builds its own
 * buffers, so the tests share no state. The tokeniser tests drive a char* cursor that each call
 * moves forward and that becomes null once the text is used up.
 */
#include <plat/Exception.h>
#include <plat/String.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace plat {
namespace {

// The result is the length the text would reach, capped at bufSize - 1, even when a partial
// character is dropped. For example, "ab" in 4 bytes plus a two-byte character gives 2 + 2 = 4,
// capped to 3, while the buffer keeps "ab".
TEST(StrAppend, TruncatesOnCharacterBoundaries) {
  struct Case {
    const char* start;
    int bufSize;
    const char* add;
    const char* expect;
    int result;
  };
  const Case cases[] = {
      {"xy", 4, "abc", "xya", 3},
      {"xy", 10, "abc", "xyabc", 5},
      // Room for one content byte: a two-byte character is dropped whole.
      {"ab", 4, "\xC3\xA9", "ab", 3},
      // Three content bytes free: a four-byte character is cut whole, a three-byte one fits.
      {"a", 5, "\xF0\x9F\x98\x80", "a", 4},
      {"a", 5, "\xE2\x82\xAC", "a\xE2\x82\xAC", 4},
      // Cut after a complete character followed by a partial one.
      {"", 5, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9", 4},
      {"abc", 4, "d", "abc", 3},
  };
  // buf is larger than every bufSize, so only the bufSize argument bounds the write.
  for (const Case& c : cases) {
    char buf[16];
    strcpy(buf, c.start);
    EXPECT_EQ(strAppend(buf, c.bufSize, c.add), c.result) << c.start << "+" << c.add;
    EXPECT_STREQ(buf, c.expect) << c.start << "+" << c.add;
  }
  char buf[8] = "ab";
  // A null addition leaves the text alone and returns its length. The last argument limits the
  // copy to the first two bytes of "cdef".
  EXPECT_EQ(strAppend(buf, sizeof(buf), nullptr), 2);
  EXPECT_EQ(strAppend(buf, sizeof(buf), "cdef", 2), 4);
  EXPECT_STREQ(buf, "abcd");
}

// Only whole copies are written. Each copy takes three bytes here, so 1 + 3 * 3 would need 10
// content bytes. With 7 free, two copies fit, giving length 7.
TEST(StrAppend, CodePointsOnlyWholeCopies) {
  char buf[8] = "a";
  EXPECT_EQ(strAppendCodePoint(buf, sizeof(buf), 0x20AC, 3), 7);  // two of three fit
  EXPECT_STREQ(buf, "a\xE2\x82\xAC\xE2\x82\xAC");
  // Only one content byte is free, so a two-byte encoding adds nothing.
  char small[4] = "ab";
  strAppendCodePoint(small, sizeof(small), 0xE9, 1);
  EXPECT_STREQ(small, "ab");
  char x[8] = "";
  // Twenty one-byte copies are cut to the 7 content bytes the buffer holds.
  strAppendCodePoint(x, sizeof(x), '-', 20);
  EXPECT_STREQ(x, "-------");
  char y[8] = "";
  // 0x110000 lies past the Unicode range, so it throws rather than encoding.
  EXPECT_THROW(strAppendCodePoint(y, sizeof(y), 0x110000, 1), Exception);
}

// strAppendFmt takes its size from the array: 300 bytes are cut to 255, which leaves room for the
// terminator.
TEST(StrAppend, FormatKeepsWholeCharactersAndTerminates) {
  char buf[256] = "";
  std::string longText(300, 'x');
  strAppendFmt(buf, "%s", longText.c_str());
  EXPECT_EQ(strlen(buf), 255u);

  // 254 ASCII bytes then a two-byte character that would need bytes 254 and 255.
  char buf2[256] = "";
  // 254 + 2 bytes would need 256 content bytes, but only 255 are free. The two-byte character is
  // dropped whole, leaving 254.
  std::string t(254, 'y');
  t += "\xC3\xA9";
  strAppendFmt(buf2, "%s", t.c_str());
  EXPECT_EQ(strlen(buf2), 254u);

  char label[16] = "id:";
  // strAppendFmt16 bounds the text to 16 bytes: "id:" plus "42-abcdefghijkl" is cut to 15 content
  // bytes.
  strAppendFmt16(label, "%d-%s", 42, "abcdefghijkl");
  EXPECT_STREQ(label, "id:42-abcdefghi");

  char type[64] = "";
  strAppendFmt64(type, "System-%d", -5);
  EXPECT_STREQ(type, "System--5");
}

TEST(StrCopy, CopiesWhatFitsAndReportsSourceLength) {
  char buf[4];
  // The return value is the full source length (6), even though only 3 bytes and the terminator
  // were written.
  EXPECT_EQ(strCopy(buf, "abcdef", sizeof(buf)), 6);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strCopy(buf, "", sizeof(buf)), 0);
  EXPECT_STREQ(buf, "");
}

TEST(StrBasics, LengthsDupAndAffixes) {
  // A null text counts as 0, and a negative limit means no limit.
  EXPECT_EQ(strLenN("abc", 10), 3);
  EXPECT_EQ(strLenN(nullptr, 5), 0);
  EXPECT_EQ(strLenN("abcdef", 2), 2);
  EXPECT_EQ(strLenN("abc", -1), 3);
  EXPECT_EQ(strDup(nullptr, -1), nullptr);
  // strDup copies at most the given count and stops early at an embedded NUL.
  String three = String::adopt(strDup("abcdef", 3));
  EXPECT_STREQ(three.c_str(), "abc");
  String nul = String::adopt(strDup("ab\0cd", 5));
  EXPECT_STREQ(nul.c_str(), "ab");

  // The copy from secureStrDup is released with free. A null source gives null.
  char* secure = secureStrDup("secret");
  EXPECT_STREQ(secure, "secret");
  free(secure);
  EXPECT_EQ(secureStrDup(nullptr), nullptr);

  // A null text matches only an empty affix, while a null affix counts as empty and matches
  // anything.
  EXPECT_TRUE(strStartsWith(nullptr, ""));
  EXPECT_FALSE(strStartsWith(nullptr, "a"));
  EXPECT_TRUE(strStartsWith("abc", nullptr));
  EXPECT_TRUE(strStartsWith("abc", "ab"));
  EXPECT_FALSE(strStartsWith("abc", "abcd"));
  EXPECT_TRUE(strStartsWithNoCase("Content-Type", "content-"));
  EXPECT_TRUE(strEndsWith("a", nullptr));
  EXPECT_TRUE(strEndsWith(nullptr, ""));
  EXPECT_FALSE(strEndsWith(nullptr, "a"));
  EXPECT_TRUE(strEndsWith("file.txt", ".txt"));
  EXPECT_FALSE(strEndsWith("xt", ".txt"));
  EXPECT_TRUE(strEndsWithNoCase("FILE.TXT", ".txt"));

  const char* hay = "Hello World";
  // The match is returned as a pointer into hay. An empty or null needle matches at the start.
  EXPECT_EQ(strFindNoCase(hay, "WORLD"), hay + 6);
  EXPECT_EQ(strFindNoCase(hay, ""), hay);
  EXPECT_EQ(strFindNoCase(hay, nullptr), hay);
  EXPECT_EQ(strFindNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(strFindNoCase(hay, "xyz"), nullptr);

  const char* text = "ab\0cd";
  // The scan covers [begin, end) but stops at the first NUL, so the 'c' after it is never seen. An
  // end of text + 1 leaves out the 'b'.
  EXPECT_TRUE(strHasChar(text, text + 2, 'b'));
  EXPECT_FALSE(strHasChar(text, text + 5, 'c'));  // after the NUL
  EXPECT_FALSE(strHasChar(text, text + 1, 'b'));
  EXPECT_FALSE(strHasChar(nullptr, nullptr, 'a'));

  // Space, tab, CR and LF count as blank; a vertical tab does not.
  EXPECT_FALSE(strHasNonBlank(nullptr));
  EXPECT_FALSE(strHasNonBlank(" \t\r\n"));
  EXPECT_TRUE(strHasNonBlank(" \v"));
}

TEST(StrBasics, NullSafeOrderingAndHash) {
  // Null orders before every string, even the empty one.
  EXPECT_LT(strCmpNullSafe(nullptr, ""), 0);
  EXPECT_EQ(strCmpNullSafe(nullptr, nullptr), 0);
  EXPECT_GT(strCmpNullSafe("", nullptr), 0);
  // Bytes compare as unsigned, so a byte above 0x7F sorts after 'a'.
  EXPECT_LT(strCmpNullSafe("a", "\xC3"), 0);  // unsigned bytes

  // An empty string leaves the hash at its starting value, which is the constant h starts from
  // below.
  EXPECT_EQ(strHash(""), 14695981039346656037ull);
  // FNV-1a 64 of "a" (standard test vector).
  EXPECT_EQ(strHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(strHash("foobar"), 0x85944171f73967e8ull);
  // Bytes above 0x7F are sign-extended before the XOR.
  uint64_t h = 14695981039346656037ull;
  h ^= 0xFFFFFFFFFFFFFFC3ull;
  h *= 1099511628211ull;
  EXPECT_EQ(strHash("\xC3"), h);

  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  EXPECT_TRUE(constTimeEqual(a, a, 4));
  EXPECT_FALSE(constTimeEqual(a, b, 4));
  // Only the first n bytes are compared; a and b differ only in the fourth.
  EXPECT_TRUE(constTimeEqual(a, b, 3));
}

// A default String is null, which is neither equal to "" nor after it. The set keeps one of the
// two nulls, and it comes first.
TEST(StringClass, NullIsDistinctAndSortsFirst) {
  String null, empty(""), a("a");
  EXPECT_TRUE(null.isNull());
  EXPECT_FALSE(empty.isNull());
  EXPECT_NE(null, empty);
  EXPECT_LT(null, empty);
  EXPECT_LT(empty, a);
  EXPECT_EQ(a, "a");
  std::set<String> s{String("b"), String(), String("a"), String()};
  std::vector<String> order(s.begin(), s.end());
  ASSERT_EQ(order.size(), 3u);
  EXPECT_TRUE(order[0].isNull());
  EXPECT_EQ(order[1], "a");

  // Moving from a String leaves the source null.
  String moved(std::move(a));
  EXPECT_TRUE(a.isNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved, "a");
  String copy = moved;
  // A copy gets a buffer of its own, and assigning a String to itself keeps its value.
  EXPECT_NE(copy.c_str(), moved.c_str());
  const String& same = copy;
  copy = same;
  EXPECT_EQ(copy, "a");
}

TEST(StringClass, CaseLessOrdersAsciiInsensitivelyNullFirst) {
  StrCaseLess less;
  // A null String comes first. ASCII case is ignored, so the two spellings of Content-Type are
  // equivalent in both directions. A prefix orders before its longer string.
  EXPECT_TRUE(less(String(), String("")));
  EXPECT_FALSE(less(String(""), String()));
  EXPECT_FALSE(less(String("Content-Type"), String("content-type")));
  EXPECT_FALSE(less(String("content-type"), String("Content-Type")));
  EXPECT_TRUE(less(String("Accept"), String("content")));
  EXPECT_TRUE(less(String("ab"), String("ABC")));
}

TEST(SecureStringClass, HoldsCopiesAndReplaces) {
  // The length argument keeps only the first four bytes.
  SecureString s("password", 4);
  EXPECT_STREQ(s.c_str(), "pass");
  s.assign(nullptr);
  EXPECT_TRUE(s.isNull());
  char* p = new char[3]{'o', 'k', 0};
  // replaceBuf makes p the string's own buffer, so c_str() returns p itself.
  s.replaceBuf(p);
  EXPECT_EQ(s.c_str(), p);
  SecureString t(s);
  EXPECT_STREQ(t.c_str(), "ok");
  // Moving leaves the source null.
  SecureString u(std::move(t));
  EXPECT_TRUE(t.isNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_STREQ(u.c_str(), "ok");
}

TEST(SecureZero, ClearsBytes) {
  char buf[8] = "secret";
  // The whole buffer is cleared, including the bytes past the terminator.
  secureZero(buf, sizeof(buf));
  for (char c : buf)
    EXPECT_EQ(c, 0);
  char dst[7];
  // The count of 7 includes the terminator.
  secureCopy(dst, "secret", 7);
  EXPECT_STREQ(dst, "secret");
}

TEST(StrEdit, CaseTrimRemoveInsert) {
  String s("AbC-\xC3\x89");
  // The ASCII variants change only A-Z and a-z, so the two-byte character stays as it was.
  strToLowerAscii(s);
  EXPECT_EQ(s, "abc-\xC3\x89");
  strToUpperAscii(s);
  EXPECT_EQ(s, "ABC-\xC3\x89");
  strToLower(s);
  EXPECT_EQ(s, "abc-\xC3\x89");  // C locale: bytes above 0x7F unchanged
  String null;
  strToUpper(null);
  EXPECT_TRUE(null.isNull());

  // Trimming removes spaces, tabs, CR and LF. A vertical tab stops it, which matches
  // strHasNonBlank.
  char t1[] = "\t\v x";
  strTrimLeft(t1);
  EXPECT_STREQ(t1, "\v x");
  char t2[] = " x \r\n\t";
  strTrimRight(t2);
  EXPECT_STREQ(t2, " x");
  char t3[] = "  \t ";
  strTrimRight(t3);
  EXPECT_STREQ(t3, "");
  // A null buffer is accepted.
  strTrimLeft(nullptr);

  char r[] = "a-b c-d";
  strRemoveChars(r, "- ");
  EXPECT_STREQ(r, "abcd");

  String code("abcdef");
  // A separator goes after every n characters but not after the last group. A short last group is
  // kept, and n = 0 changes nothing.
  strInsertEvery(code, '-', 2);
  EXPECT_EQ(code, "ab-cd-ef");
  String odd("abcde");
  strInsertEvery(odd, '-', 2);
  EXPECT_EQ(odd, "ab-cd-e");
  String same("abc");
  strInsertEvery(same, '-', 0);
  EXPECT_EQ(same, "abc");
}

// Copies text into a writable String and pulls tokens until a null one. It also checks that the
// cursor ended up null.
std::vector<std::string> tokens(const char* text, bool skip) {
  String copy(text);
  char* cursor = copy.data();
  std::vector<std::string> out;
  while (char* t = strTokNext(&cursor, ',', skip))
    out.push_back(t);
  EXPECT_EQ(cursor, nullptr);
  return out;
}

TEST(Tokenisers, NextWithAndWithoutSkipping) {
  using V = std::vector<std::string>;
  // Without skipping, empty pieces are kept, including the one after a trailing comma, and ""
  // gives one empty token. With skipping, empty pieces are dropped, so "" and ",," give none.
  EXPECT_EQ(tokens("a,,b,", false), (V{"a", "", "b", ""}));
  EXPECT_EQ(tokens("a,,b,", true), (V{"a", "b"}));
  EXPECT_EQ(tokens("", false), (V{""}));
  EXPECT_EQ(tokens("", true), V{});
  EXPECT_EQ(tokens(",,", true), V{});
  EXPECT_EQ(tokens(",a", true), (V{"a"}));
  char** none = nullptr;
  // A null cursor pointer yields no token.
  EXPECT_EQ(strTokNext(none, ','), nullptr);
}

TEST(Tokenisers, AnyReportsSeparator) {
  char text[] = "12:30Z";
  char* cursor = text;
  char found = 'x';
  // found receives the separator that ended the token. After the last token it is '\0' and the
  // cursor becomes null. A text ending in a separator gives one more empty token.
  EXPECT_STREQ(strTokAny(&cursor, ".Z+-", &found), "12:30");
  EXPECT_EQ(found, 'Z');
  EXPECT_STREQ(cursor, "");
  EXPECT_STREQ(strTokAny(&cursor, ".Z+-", &found), "");
  EXPECT_EQ(found, '\0');
  EXPECT_EQ(cursor, nullptr);

  char text2[] = "a+-b";
  cursor = text2;
  // With skipping, a run of separators is crossed at once, and found reports the first one of the
  // run.
  EXPECT_STREQ(strTokAny(&cursor, "+-", &found, true), "a");
  EXPECT_EQ(found, '+');
  EXPECT_STREQ(strTokAny(&cursor, "+-", &found, true), "b");
  EXPECT_EQ(found, '\0');
}

TEST(Tokenisers, StringSeparatorSplitLastAndSkips) {
  char text[] = "a::b::::c";
  char* cursor = text;
  std::vector<std::string> out;
  // With skipping, "::::" counts as one gap. Without it, the same run gives one empty token.
  while (char* t = strTokStr(&cursor, "::", true))
    out.push_back(t);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));

  char text2[] = "a::::b";
  cursor = text2;
  out.clear();
  while (char* t = strTokStr(&cursor, "::"))
    out.push_back(t);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));

  char name[] = "archive.tar.gz";
  cursor = name;
  // The text is split at the last '.': the tail is returned and the cursor keeps the head. With no
  // separator, the whole text is returned and the cursor becomes null.
  EXPECT_STREQ(strSplitLast(&cursor, '.'), "gz");
  EXPECT_STREQ(cursor, "archive.tar");
  char plain[] = "archive";
  cursor = plain;
  EXPECT_STREQ(strSplitLast(&cursor, '.'), "archive");
  EXPECT_EQ(cursor, nullptr);

  char spaced[] = "  x";
  cursor = spaced;
  // If only listed characters remain, the cursor becomes null.
  strSkipChars(&cursor, " ");
  EXPECT_STREQ(cursor, "x");
  char blanks[] = "   ";
  cursor = blanks;
  strSkipChars(&cursor, " ");
  EXPECT_EQ(cursor, nullptr);

  char rep[] = "ababx";
  cursor = rep;
  // Only whole repeats of "ab" are skipped.
  strSkipRepeats(&cursor, "ab");
  EXPECT_STREQ(cursor, "x");
}

TEST(SplitToSet, KeepsEmptyPiecesOnce) {
  std::set<String> s;
  // An empty piece is kept once, equal pieces merge, and a null text adds nothing.
  splitToSet("a,,b", s, ',');
  EXPECT_EQ(s, (std::set<String>{String(""), String("a"), String("b")}));
  std::set<String> none;
  splitToSet(nullptr, none, ',');
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(splitToSetNew("", ','), std::set<String>{String("")});
  EXPECT_EQ(splitToSetNew("x,x", ',').size(), 1u);
}

}  // namespace
}  // namespace plat
