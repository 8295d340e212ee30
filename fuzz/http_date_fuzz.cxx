// HTTP dates on any text: an accepted date formats back, in the form it came in, to exactly the
// input, and its RFC 1123 writing parses to the same moment.

#include <http/HttpDate.h>

#include <plat/DString.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads a C string: what follows a NUL is not part of the date it saw.
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string text(bytes, bytes ? strnlen(bytes, size) : 0);
  int64_t t;
  if (!http::parseDate(text.c_str(), &t)) return 0;
  bool matched = false;
  for (http::DateForm form :
       {http::DateForm::Rfc1123, http::DateForm::Rfc850, http::DateForm::Asctime}) {
    plat::DString again;
    http::formatDate(again, t, form);
    matched = matched || text == again.c_str();
  }
  if (!matched) std::abort();
  plat::DString canonical;
  http::formatDate(canonical, t);
  int64_t back;
  if (!http::parseDate(canonical.c_str(), &back) || back != t) std::abort();
  return 0;
}
