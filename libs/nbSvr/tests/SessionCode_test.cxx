// The session code's one rule: what the edit field shows of what is typed, what the server takes
// from the text it is sent, and what it asks the directory for.

#include <nbSvr/SessionCode.h>

#include <gtest/gtest.h>

namespace nbSvr {
namespace {

TEST(SessionCode, ShownAsNineDigitsWithDashesBetween) {
  struct Case {
    const char* typed;
    int caret;
    const char* shown;
    int caretAfter;
  } cases[] = {
      {"123456789", 9, "123-456-789", 11},
      {"12a3 45-6789xyz", 15, "123-456-789", 11},
      {"123 456 789", 11, "123-456-789", 11},
      {"123-456-789", 11, "123-456-789", 11},
      {"12-", 3, "12", 2},
      {"123", 3, "123", 3},  // no separator until a digit follows
      {"1234", 4, "123-4", 5},
      {"1234567890123", 13, "123-456-789", 11},
      {"\xc3\xa9"
       "12",
       4, "12", 2},           // a character of two bytes goes whole
      {"12x3", 2, "123", 2},  // the caret before the removed character stays
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    const ShownSessionCode f = showSessionCode(c.typed, c.caret);
    EXPECT_EQ(f.text, c.shown) << c.typed;
    EXPECT_EQ(f.caret, c.caretAfter) << c.typed;
  }
}

// Blanks and dashes are the only separators; what is left must be nine ASCII digits.
TEST(SessionCode, TakenFromTextAndChecked) {
  struct Case {
    const char* text;
    const char* code;
    bool valid;
  } cases[] = {
      {"123456789", "123456789", true},
      {"000000000", "000000000", true},
      {"123-456-789", "123456789", true},
      {" 123 456 789 ", "123456789", true},
      {"12-3--456 789", "123456789", true},
      {"", "", false},
      {"12345678", "12345678", false},
      {"1234567890", "1234567890", false},
      {"123.456.789", "123.456.789", false},
      {"123_456_789", "123_456_789", false},
      {"12345678a", "12345678a", false},
      {"\xef\xbc\x91"
       "23456789",
       "\xef\xbc\x91"
       "23456789",
       false},  // a full-width digit is no digit
      {"123\t456\t789", "123\t456\t789", false},
  };
  for (const Case& c : cases) {
    const std::string code = sessionCodeFromText(c.text);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(isSessionCode(code.c_str()), c.valid) << c.text;
    // What the edit field shows of a valid code is read back as the same code.
    if (c.valid) {
      EXPECT_EQ(sessionCodeFromText(showSessionCode(c.text, 0).text.c_str()), code) << c.text;
    }
  }
  EXPECT_EQ(sessionCodeFromText(nullptr), "");
  EXPECT_FALSE(isSessionCode(nullptr));
}

}  // namespace
}  // namespace nbSvr
