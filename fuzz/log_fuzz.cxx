// Log-message escaping, log-setting elements and wildcard patterns on arbitrary bytes.
//
// The escaped text must be valid UTF-8 without control characters, and must unescape to the
// original bytes: the escaping loses nothing.

#include <plat/LogSrc.h>
#include <plat/WildcardMatch.h>
#include <plat/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class NullDest : public plat::LogDest {
 public:
  NullDest() : LogDest("file") {}
  void write(int, const char*, const char*) override {}
};

std::string unescape(const char* s) {
  std::string out;
  while (*s) {
    if (*s != '~') {
      out += *s++;
      continue;
    }
    ++s;
    if (*s == '~') {
      out += '~';
      ++s;
      continue;
    }
    bool meta = *s == 'M';
    if (meta) ++s;
    char form = *s++;
    int v = form == '^' ? (*s ^ 0x40) : *s;
    if (form != '^' && form != '-') abort();
    ++s;
    out += char(meta ? (v | 0x80) : v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullDest* dest = new NullDest;
  static FILE* errors = std::fopen("/dev/null", "w");
  (void)dest;
  std::string input(reinterpret_cast<const char*>(data), size);
  const char* text = input.c_str();  // the text ends at its first NUL, as a message does

  plat::String buf;
  const char* escaped = plat::escapeLogText(text, buf);
  if (!plat::isValidUtf8(escaped)) abort();
  for (const char* p = escaped; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) abort();
  }
  if (unescape(escaped) != text) abort();

  plat::LogElement element;
  if (plat::parseLogElement(text, element, errors)) {
    if (element.dest != dest || element.level < 0) abort();
    if (std::strncmp(text, element.pattern.c_str(), element.pattern.length()) != 0) abort();
  }

  // Pattern and text either side of the first line feed.
  const char* lf = std::strchr(text, '\n');
  std::string pattern(text, lf ? lf - text : std::strlen(text));
  const char* subject = lf ? lf + 1 : "";
  bool exact = plat::wildcardMatch(pattern.c_str(), subject, true);
  bool folded = plat::wildcardMatch(pattern.c_str(), subject, false);
  if (exact && !folded) abort();
  if (pattern.find('*') == std::string::npos && exact != (pattern == subject)) abort();
  return 0;
}
