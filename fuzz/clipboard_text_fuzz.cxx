// The conversions of clipboard text: whatever another client puts on the clipboard, as UTF-8 or
// as Latin-1, the text taken in is valid UTF-8 without NULs; bringing its line ends to "\n" takes
// out the CR of each "\r\n" and nothing else; and a text made of Latin-1 characters survives the
// way out as STRING and back.

#include <ui/ClipboardText.h>

#include <plat/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void checkTaken(const std::string& taken) {
  if (taken.find('\0') != std::string::npos) abort();
  if (!plat::isValidUtf8(taken.data(), taken.data() + taken.size())) abort();
  std::string lf = taken;
  ui::crlfToLf(lf);
  size_t crlf = 0;
  for (size_t i = 0; i + 1 < taken.size(); ++i)
    if (taken[i] == '\r' && taken[i + 1] == '\n') ++crlf;
  if (lf.size() + crlf != taken.size()) abort();
  if (std::count(lf.begin(), lf.end(), '\n') != std::count(taken.begin(), taken.end(), '\n'))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string utf8 = ui::clipboardTextFrom(ui::ClipboardEncoding::Utf8, bytes, size);
  checkTaken(utf8);
  const std::string latin1 = ui::clipboardTextFrom(ui::ClipboardEncoding::Latin1, bytes, size);
  checkTaken(latin1);
  // Every Latin-1 text comes back unchanged from the way out.
  const size_t untilNul = size ? strnlen(bytes, size) : 0;
  if (ui::clipboardTextToLatin1(latin1) != std::string(bytes, untilNul)) abort();
  const std::string out = ui::clipboardTextToLatin1(utf8);
  if (out.find('\0') != std::string::npos) abort();
  return 0;
}
