/*
 * Checks and formats session codes. isSessionCode and sessionCodeFromText turn typed text into a
 * code to check. showSessionCode rebuilds the shown form in one pass: it drops non-digits and
 * inserts dashes at positions 3 and 7. editSessionCode first widens a deletion that removed only a
 * dash, then passes the result to showSessionCode.
 */
#include <nbSvr/SessionCode.h>

#include <algorithm>
#include <cstring>

namespace nbSvr {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where the shown form has its dashes.
bool isDashPlace(size_t pos) {
  // The positions count the dashes themselves: "123-456-789" has them at 3 and 7.
  return pos == 3 || pos == 7;
}

}  // namespace

bool isSessionCode(const char* code) {
  // A null code, or any length other than nine, fails before the digit loop runs.
  if (!code || std::strlen(code) != kSessionCodeDigits) return false;
  for (const char* p = code; *p; ++p)
    if (!isDigit(*p)) return false;
  return true;
}

std::string sessionCodeFromText(const char* text) {
  std::string code;
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p != ' ' && *p != '-') code.push_back(*p);
  return code;
}

ShownSessionCode showSessionCode(const char* typed, int caret) {
  ShownSessionCode out{typed ? typed : "", caret};
  size_t pos = 0;
  // Example: "12345" with caret 5 gets a '-' inserted at 3 and the caret moves to 6, giving
  // "123-45".
  while (pos < out.text.size() && pos < kShownSessionCodeLength) {
    const int at = static_cast<int>(pos);
    if (isDashPlace(pos)) {
      if (out.text[pos] != '-') {
        out.text.insert(pos, 1, '-');
        if (out.caret > at) ++out.caret;
      }
      ++pos;
    } else if (!isDigit(out.text[pos])) {
      // Byte by byte: a character of several bytes goes whole.
      out.text.erase(pos, 1);
      if (out.caret > at) --out.caret;
    } else {
      ++pos;
    }
  }
  // Anything beyond eleven bytes is cut off.
  if (out.text.size() > kShownSessionCodeLength) out.text.resize(kShownSessionCodeLength);
  // A dash waits for the digit after it.
  if (!out.text.empty() && out.text.back() == '-') out.text.pop_back();
  out.caret = std::clamp(out.caret, 0, static_cast<int>(out.text.size()));
  return out;
}

ShownSessionCode editSessionCode(const char* shown, int from, int to, const char* typed,
                                 int caret) {
  const std::string was = shown ? shown : "";
  std::string now = typed ? typed : "";
  // Only a one-byte shrink can be a lone dash removal. Example: "123-4" after Backspace at 4
  // becomes "1234" with at 3. The dash went alone and backward holds, so '3' goes too, giving
  // "124" with caret 2.
  if (now.size() + 1 == was.size()) {
    size_t at = 0;
    while (at < now.size() && now[at] == was[at])
      ++at;
    // was[at] exists because at is at most now.size(), which is one less than was.size().
    const bool dashAlone = was[at] == '-' && was.compare(at + 1, std::string::npos, now, at) == 0;
    const bool backward = from == to && from == static_cast<int>(at) + 1;
    if (dashAlone && backward && at > 0) {
      now.erase(at - 1, 1);
      caret = static_cast<int>(at) - 1;
    } else if (dashAlone && !backward && at < now.size()) {
      now.erase(at, 1);
      caret = static_cast<int>(at);
    }
  }
  return showSessionCode(now.c_str(), caret);
}

}  // namespace nbSvr
