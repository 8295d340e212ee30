// Received names made safe: whatever the sender's path, the result is relative, every element
// is a usable file name of at most the safe length (no ".", "..", empty element, separator in
// disguise, control character, character Windows refuses or device name), valid UTF-8 stays
// valid, and making it safe again changes nothing.

#include <ft/ShareDownloader.h>

#include <plat/path.h>
#include <plat/utf8.h>

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ft::PosixSanitizePathCallback sanitizer;
  const plat::String safe = sanitizer.sanitizePath(text.c_str());
  const std::string out = safe.c_str();
  if (out.empty() || out[0] == '/' || out.back() == '/') std::abort();
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    const std::string element = out.substr(start, end - start);
    if (element.empty() || element == "." || element == ".." ||
        element.size() > size_t(plat::kMaxSafeNameLength))
      std::abort();
    for (unsigned char c : element)
      if (c < 32 || c == 127 || std::strchr("\\:*?\"<>|", c)) std::abort();
    if (element.back() == '.' || element.back() == ' ') std::abort();
    // No device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), alone or before a dot.
    size_t device = 0;
    for (const char* d : {"CON", "PRN", "AUX", "NUL"})
      if (strncasecmp(element.c_str(), d, 3) == 0) device = 3;
    for (const char* d : {"COM", "LPT"})
      if (strncasecmp(element.c_str(), d, 3) == 0 && element.size() > 3 && element[3] >= '1' &&
          element[3] <= '9')
        device = 4;
    if (device && (element.size() == device || element[device] == '.')) std::abort();
    start = end + 1;
  }
  const std::string asText(text.c_str());
  if (plat::isValidUtf8(asText.c_str()) && !plat::isValidUtf8(out.c_str())) std::abort();
  if (std::strcmp(sanitizer.sanitizePath(out.c_str()).c_str(), out.c_str()) != 0) std::abort();
  return 0;
}
