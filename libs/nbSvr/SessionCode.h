// The session code's form, for every part that reads, checks or shows one: nine digits, shown as
// 123-456-789. People may write blanks or dashes between the digits; the edit field keeps only
// digits and puts the dashes in itself.

#pragma once

#include <string>

namespace nbSvr {

constexpr int kSessionCodeDigits = 9;
// "123-456-789"
constexpr int kShownSessionCodeLength = kSessionCodeDigits + 2;

// Exactly nine ASCII digits: the only form the directory is asked for.
bool isSessionCode(const char* code);

// The code in text as people write it down: blanks and dashes go, anything else stays, so that
// a text that is no code stays one isSessionCode refuses.
std::string sessionCodeFromText(const char* text);

// What the edit field shows of typed or pasted text: digits only (any other byte goes, a
// character of several bytes whole, so the result is ASCII), nine at most, and a dash after the
// third and the sixth only when a further digit follows. The caret (in bytes) moves with the text.
struct ShownSessionCode {
  std::string text;
  int caret = 0;
};
ShownSessionCode showSessionCode(const char* typed, int caret);

// The same after a person's edit of the field: shown is what it showed, with the selection
// [from, to) or the caret (from == to) that the edit found there; typed is the text the edit
// left, with its caret. A dash taken away on its own would only come back, so the digit beyond
// it goes with it: the one before for Backspace after the dash, the one after for Delete before
// it (or a selected dash deleted).
ShownSessionCode editSessionCode(const char* shown, int from, int to, const char* typed, int caret);

}  // namespace nbSvr
