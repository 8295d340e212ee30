/*
 * Fills a translated text by scanning for '%'. Each directive is parsed by convert, which reads
 * flags, precision and position, picks its argument from the caller's linked list and appends the
 * conversion. If convert fails, a visible "%%" is written and scanning resumes just after the '%',
 * so the rest of the directive appears as plain text. A bad text is logged once, after the whole
 * output has been built.
 */
#include <loc/Format.h>

#include <loc/LocalizeLog.h>
#include <plat/String.h>
#include <plat/utf8.h>

#include <climits>
#include <cstring>

namespace loc {

namespace {

// Reads a decimal number greater than 0 at s; null when there is none or it overflows.
const char* readPositive(const char* s, int* value) {
  // Zero is rejected further down, so in convert a value of 0 can only mean "not given".
  if (*s < '0' || *s > '9') return nullptr;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // The check runs after every digit and uses a long long, so a run of digits cannot overflow
    // before it is caught.
    if (v > INT_MAX) return nullptr;
  }
  if (v == 0) return nullptr;
  *value = static_cast<int>(v);
  return s;
}

// Parses the directive after its '%' and writes its conversion; returns the character after
// the conversion letter, or null (having written nothing) when the directive is bad.
const char* convert(plat::DString& out, const char* s, const FormatArg* args) {
  bool sign = false;
  int precision = 0;
  int position = 0;
  for (;;) {
    if (*s == '+') {
      // A flag that appears twice makes the directive bad.
      if (sign) return nullptr;
      sign = true;
      ++s;
    } else if (*s == '.') {
      if (precision) return nullptr;
      s = readPositive(s + 1, &precision);
      if (!s) return nullptr;
    } else if (*s >= '0' && *s <= '9') {
      if (position) return nullptr;
      s = readPositive(s, &position);
      // A number without a following '$' is bad, so "%5D" is refused.
      if (!s || *s != '$') return nullptr;
      ++s;
    } else {
      break;
    }
  }
  const char letter = *s;
  if (letter != 'D' && letter != 'S' && letter != 'X') return nullptr;

  const FormatArg* arg;
  if (position) {
    arg = FormatArg::nth(args, position);
  } else {
    // Without a position, the list must hold exactly one argument. With two or more, an
    // unpositioned directive is bad.
    arg = args && !args->next ? args : nullptr;
  }
  if (!arg) return nullptr;

  switch (letter) {
    case 'D':
      if (precision) return nullptr;
      if (arg->type == FormatArg::kSigned) {
        out.appendFmt(sign ? "%+d" : "%d", arg->signedValue);
      } else if (arg->type == FormatArg::kUnsigned && !sign) {
        out.appendFmt("%u", arg->unsignedValue);
      } else {
        return nullptr;
      }
      break;
    case 'X':
      if (precision || sign || arg->type != FormatArg::kUnsigned) return nullptr;
      out.appendFmt("%x", arg->unsignedValue);
      break;
    default:  // 'S'
      if (sign || arg->type != FormatArg::kString) return nullptr;
      // A null text writes nothing and still counts as a success.
      if (!arg->text) break;
      if (precision) {
        // The text is cut to precision bytes and kept as valid UTF-8.
        out.append(plat::makeValidUtf8(arg->text, nullptr, precision).c_str());
      } else {
        out.append(arg->text);
      }
      break;
  }
  return s + 1;
}

}  // namespace

const FormatArg* FormatArg::nth(const FormatArg* first, int n) {
  // For example, n of 3 on a two-node list walks off the end and returns null.
  if (n < 1) return nullptr;
  for (; first && n > 1; --n)
    first = first->next;
  return first;
}

plat::DString& formatArgs(plat::DString& out, const char* text, FormatArg* const* args) {
  const FormatArg* head = args ? *args : nullptr;
  plat::DString result;
  const int len = plat::strLen(text);
  result.reserve(len * 2 + 1);
  result.clear();
  bool bad = false;
  const char* s = text ? text : "";
  while (const char* pct = std::strchr(s, '%')) {
    result.append(s, static_cast<int>(pct - s));
    if (pct[1] == '%') {
      result.append("%", 1);
      s = pct + 2;
      continue;
    }
    if (const char* next = convert(result, pct + 1, head)) {
      s = next;
    } else {
      // The rest of the bad directive follows as ordinary text.
      result.append("%%", 2);
      bad = true;
      s = pct + 1;
    }
  }
  result.append(s);
  out = std::move(result);
  if (bad) localizeLog().error("Bad loc string for args - %s", text ? text : "");
  return out;
}

}  // namespace loc
