// Compiles the first line of the input as a pattern (the first byte picks the flags), then
// runs every operation over the rest. Compile errors are fine; crashes, sanitizer reports and
// output that is not valid UTF-8 (for a valid text and template) are not.

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/Regex.h>
#include <plat/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int flags = data[0] & 7;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest = rest.c_str();  // texts end at a NUL
  size_t nl = rest.find('\n');
  std::string pattern = rest.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : rest.substr(nl + 1);
  const char* tmpl = text.size() % 2 ? "<$&|$1>" : "-";

  try {
    const char* cursor = pattern.c_str();
    plat::Regex re = pattern[0] == '/' ? plat::Regex::parseDelimited(cursor)
                                       : plat::Regex(pattern.c_str(), flags);
    const bool valid = plat::isValidUtf8(text.c_str());

    re.fullMatch(text.c_str());
    bool contains = re.contains(text.c_str());
    std::vector<const char*> starts(re.groupCount()), ends(re.groupCount());
    const char* end = nullptr;
    const char* at = re.find(text.c_str(), end, starts.data(), ends.data(), re.groupCount());
    if ((at != nullptr) != contains) abort();

    plat::DString out;
    re.replaceAll(text.c_str(), tmpl, out);
    if (valid && !plat::isValidUtf8(out.c_str())) abort();

    std::vector<plat::String> pieces;
    re.split(text.c_str(), pieces);
    for (const plat::String& p : pieces)
      if (valid && p.c_str() && !plat::isValidUtf8(p.c_str())) abort();

    plat::String quoted = plat::Regex::quote(text.c_str());
    if (valid && !plat::Regex(quoted.c_str()).fullMatch(text.c_str())) abort();
  } catch (const plat::Exception&) {
  }
  return 0;
}
