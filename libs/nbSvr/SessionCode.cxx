#include <nbSvr/SessionCode.h>

#include <cstring>

namespace nbSvr {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Where the shown form has its dashes.
bool isDashPlace(size_t pos) {
  return pos == 3 || pos == 7;
}

}  // namespace

bool isSessionCode(const char* code) {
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
  if (out.text.size() > kShownSessionCodeLength) out.text.resize(kShownSessionCodeLength);
  if (out.caret > kShownSessionCodeLength) out.caret = kShownSessionCodeLength;
  if (out.caret < 0) out.caret = 0;
  return out;
}

}  // namespace nbSvr
