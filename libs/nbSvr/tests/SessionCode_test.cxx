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
      {"123-", 4, "123", 3},
      {"123-456x", 8, "123-456", 7},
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

// A person's edit, from what the field showed with its selection to what the edit left: a dash
// taken away alone takes the digit beyond it along, or it would come straight back.
TEST(SessionCode, EditedAroundTheDashes) {
  struct Case {
    const char* what;
    const char* shown;
    int from, to;
    const char* typed;
    int caret;
    const char* result;
    int caretAfter;
  } cases[] = {
      {"Backspace after the first dash", "123-4", 4, 4, "1234", 3, "124", 2},
      {"Backspace after the second dash", "123-456-789", 8, 8, "123-456789", 7, "123-457-89", 6},
      {"Delete before the first dash", "123-456-789", 3, 3, "123456-789", 3, "123-567-89", 3},
      {"Delete before the second dash", "123-456-789", 7, 7, "123-456789", 7, "123-456-89", 7},
      {"Delete before the dash of the last digit", "123-4", 3, 3, "1234", 3, "123", 3},
      {"a selected dash deleted", "123-456", 3, 4, "123456", 3, "123-56", 3},
      {"the last digit taken back leaves no dash", "123-4", 5, 5, "123-", 4, "123", 3},
      {"a digit after a dash deleted", "123-456", 4, 4, "123-56", 4, "123-56", 4},
      {"a selection across a dash typed over", "123-456-789", 2, 5, "12056-789", 3, "120-567-89",
       3},
      {"a dash typed after a dash", "123-456", 4, 4, "123--456", 5, "123-456", 4},
      {"the field emptied", "123-456-789", 0, 11, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    const ShownSessionCode f = editSessionCode(c.shown, c.from, c.to, c.typed, c.caret);
    EXPECT_EQ(f.text, c.result) << c.what;
    EXPECT_EQ(f.caret, c.caretAfter) << c.what;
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
