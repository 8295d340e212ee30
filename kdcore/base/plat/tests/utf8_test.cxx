#include <plat/utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat {
namespace {

struct DecodeCase {
  std::string bytes;
  std::vector<int> codePoints;  // one entry per decode call until the bytes are used up
};

std::vector<int> decodeAll(const std::string& s) {
  std::vector<int> out;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end)
    out.push_back(utf8Decode(p, static_cast<int>(end - p)));
  return out;
}

TEST(Utf8Decode, AcceptsAndRejectsByTheProgramsRule) {
  const DecodeCase cases[] = {
      {"A", {0x41}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xF4\x8F\xBF\xBD", {0x10FFFD}},
      {"\xEF\xBF\xBD", {0xFFFD}},
      {"\xEF\xB7\xAF\xEF\xB7\xB0", {-1, 0xFDF0}},  // U+FDEF banned, U+FDF0 fine
      // Overlong, surrogate, noncharacters and above U+10FFFF consume the whole sequence.
      {"\xC0\x80", {-1}},
      {"\xE0\x80\xAF", {-1}},
      {"\xED\xA0\x80", {-1}},
      {"\xEF\xB7\x90", {-1}},
      {"\xEF\xBF\xBE", {-1}},
      {"\xEF\xBF\xBF", {-1}},
      {"\xF0\x9F\xBF\xBE", {-1}},  // U+1FFFE
      {"\xF4\x90\x80\x80", {-1}},
      // A sequence broken off leaves the cursor on the breaking byte.
      {"\xE2\x82\x41", {-1, 0x41}},
      {"\xC3\xC3\xA9", {-1, 0xE9}},
      // A bad lead byte is consumed alone.
      {"\x80\x41", {-1, 0x41}},
      {"\xF8\x88\x80\x80\x80", {-1, -1, -1, -1, -1}},
      {"\xFF", {-1}},
      // Too few bytes available: only the lead byte goes.
      {"\xE2\x82", {-1, -1}},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(decodeAll(c.bytes), c.codePoints) << c.bytes;

  const char* p = "x";
  EXPECT_EQ(utf8Decode(p, 0), -1);
  EXPECT_EQ(*p, 'x');

  const char* tail = "\x82\xAC";
  EXPECT_EQ(utf8DecodeMulti(0xE2, tail, 2), 0x20AC);
  tail = "\x82";
  EXPECT_EQ(utf8DecodeMulti(0xE2, tail, 1), -1);
}

TEST(Utf8Validate, WholeTextsAndExplicitEnds) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8(nullptr));
  EXPECT_TRUE(isValidUtf8("plain ascii text that is longer than sixteen bytes"));
  EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("0123456789abcdef0123456789\xC0\x80 tail"));
  EXPECT_FALSE(isValidUtf8("\xEF\xBF\xBE"));
  // An explicit end still stops at an embedded NUL.
  const char text[] = "ok\0\xFF";
  EXPECT_TRUE(isValidUtf8(text, text + 4));
  std::string padded(40, 'a');
  padded[37] = '\0';
  padded[38] = '\xFF';
  EXPECT_TRUE(isValidUtf8(padded.data(), padded.data() + padded.size()));
  const char cut[] = "\xE2\x82\xAC";
  EXPECT_FALSE(isValidUtf8(cut, cut + 2));

  EXPECT_EQ(utf8Length("caf\xC3\xA9"), 4);
  EXPECT_EQ(utf8Length("a\xFF\xFE"
                       "b"),
            4);
  EXPECT_EQ(utf8Length("abcdefghij\xE2\x82\xAC"), 11);
  EXPECT_EQ(utf8Length(cut, cut + 2), 2);
}

TEST(Utf8Repair, ReplacesInvalidSequencesWithinALimit) {
  EXPECT_STREQ(makeValidUtf8("a\xFF"
                             "b")
                   .c_str(),
               "a\xEF\xBF\xBD"
               "b");
  EXPECT_STREQ(makeValidUtf8("a\xFF"
                             "b",
                             nullptr, 3)
                   .c_str(),
               "a");
  EXPECT_STREQ(makeValidUtf8("a\xFF"
                             "b",
                             nullptr, 4)
                   .c_str(),
               "a\xEF\xBF\xBD");
  EXPECT_STREQ(makeValidUtf8("\xE2\x82\x41").c_str(),
               "\xEF\xBF\xBD"
               "A");
  EXPECT_STREQ(makeValidUtf8("\xC3\xA9\xC3\xA9", nullptr, 3).c_str(), "\xC3\xA9");
  const char text[] = "ab\0cd";
  EXPECT_STREQ(makeValidUtf8(text, text + 5).c_str(), "ab");
  EXPECT_TRUE(makeValidUtf8(nullptr).isNull());
}

TEST(Utf8Encode, WidthsAndRange) {
  struct Case {
    int cp;
    const char* bytes;
  } cases[] = {{0x41, "A"},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const Case& c : cases) {
    char buf[8] = {};
    char* p = buf;
    utf8Encode(c.cp, p);
    EXPECT_STREQ(buf, c.bytes);
    EXPECT_EQ(p - buf, static_cast<long>(strlen(c.bytes)));
  }
  char buf[8];
  char* p = buf;
  EXPECT_THROW(utf8Encode(0x110000, p), Exception);
  EXPECT_THROW(utf8Encode(-1, p), Exception);
  EXPECT_EQ(p, buf);
}

TEST(Utf8Snap, RangesLandOnCharacterStarts) {
  const char* text =
      "a\xE2\x82\xAC"
      "b";  // a € b: bytes 0, 1-3, 4
  struct Case {
    int pos, len;
    bool hasLen;
    int wantPos, wantLen;
  } cases[] = {
      {2, 2, true, 4, 0},   // start moves forward over the euro sign; the end (4) stays
      {1, 1, true, 1, 3},   // the length grows to the end of the euro sign
      {0, -1, true, 0, 5},  // negative: the rest
      {-3, 2, true, 0, 4},  // clamped start; an end inside the euro sign extends past it
      {9, 2, true, 5, 0},   // start beyond the end
      {3, 0, false, 4, 1},  // no length: the rest
      {0, 100, true, 0, 5},
  };
  for (const Case& c : cases) {
    int pos = c.pos, len = c.len;
    utf8SnapRange(text, &pos, c.hasLen ? &len : nullptr);
    EXPECT_EQ(pos, c.wantPos) << c.pos << "," << c.len;
    if (c.hasLen) {
      EXPECT_EQ(len, c.wantLen) << c.pos << "," << c.len;
    }
  }

  const char* s = "a\xF0\x9F\x98\x80";
  const char* cur = s + 5;
  utf8StepBack(cur, s);
  EXPECT_EQ(cur, s + 1);
  utf8StepBack(cur, s);
  EXPECT_EQ(cur, s);
  utf8StepBack(cur, s);
  EXPECT_EQ(cur, s);
  cur = s + 5;
  utf8StepBack(cur);  // default limit: four bytes back
  EXPECT_EQ(cur, s + 1);
}

// Cut to 4 bytes after "abc": a well-formed character across the limit goes whole; every
// byte of anything else counts alone and is kept as it is.
TEST(Utf8Cut, KeepsWholeSequencesAndCountsOtherBytesAlone) {
  struct Case {
    std::string text;
    int kept;
  } cases[] = {
      {"abc\xC3\xA9", 3},
      {"abc\xE2\x82\xAC", 3},
      {"abc\xF0\x9F\x98\x80", 3},
      {"abc\xEF\xBF\xBE", 3},  // a noncharacter is still one sequence
      {"a\xE2\x82\xACz", 4},
      {std::string("abc\0\xC3\xA9", 6), 4},
      {"abc\xFF\xFE", 4},
      {"abc\x80\x80", 4},
      {"abc\xED\xA0\x80", 4},      // a surrogate
      {"abc\xC0\x80", 4},          // overlong
      {"abc\xF4\x90\x80\x80", 4},  // above U+10FFFF
      {"abc\xE2\x82z", 4},         // broken off
      {"ab\xFF", 3},               // short enough already
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8CutLength(c.text.data(), static_cast<int>(c.text.size()), 4), c.kept) << c.text;
}

TEST(Latin1, ConvertsBothWaysWithTheEuroSign) {
  int n = 0;
  String u = latin1ToUtf8("a\x80\xE9\xFF", -1, &n);
  EXPECT_STREQ(u.c_str(), "a\xE2\x82\xAC\xC3\xA9\xC3\xBF");
  EXPECT_EQ(n, 8);
  EXPECT_STREQ(utf8ToLatin1(u.c_str(), -1).c_str(), "a\x80\xE9\xFF");
  EXPECT_STREQ(utf8ToLatin1("\xC2\x80|\xE2\x84\xA2|\xFF|x", -1).c_str(), "\x80|?|?|x");
  EXPECT_STREQ(utf8ToLatin1("ab\0cd", 5).c_str(), "ab");
  EXPECT_STREQ(utf8ToLatin1("abc", 2).c_str(), "ab");
}

TEST(BadUtf8, IsAnOrdinaryExceptionByDefault) {
  BadUtf8 e("bad text in %s", "name");
  EXPECT_STREQ(e.str(), "bad text in name");
  EXPECT_STREQ(e.typeName(), "");
  EXPECT_STREQ(BadUtf8("100%").str(), "100%");
}

}  // namespace
}  // namespace plat
