/*
 * Converts clipboard bytes to the program's UTF-8 text, converts UTF-8 to Latin-1 and "\r\n" to
 * "\n", and defines the size cap parameter.
 */
#include <ui/ClipboardText.h>

#include <plat/utf8.h>

#include <climits>
#include <cstring>

namespace ui {

namespace params {
// Defaults to 32 << 20 = 33554432 bytes, bounded to 0 ... INT_MAX - 1.
plat::IntParameter maxClipboardIpcLength(
    "_MaxClipboardIpcLength",
    "The longest clipboard text, in bytes, taken from the clipboard or from another process.",
    32 << 20, true, nullptr, 0, INT_MAX - 1);
}  // namespace params

std::string clipboardTextFrom(ClipboardEncoding encoding, const char* data, size_t length) {
  if (length == 0) return std::string();
  // Cut before converting, so neither branch sees bytes past the NUL.
  if (const void* nul = memchr(data, 0, length))
    length = static_cast<size_t>(static_cast<const char*>(nul) - data);
  if (encoding == ClipboardEncoding::Latin1) {
    int n = 0;
    plat::String text = plat::latin1ToUtf8(data, static_cast<int>(length), &n);
    return std::string(text.c_str(), static_cast<size_t>(n));
  }
  if (plat::isValidUtf8(data, data + length)) return std::string(data, length);
  plat::String repaired = plat::makeValidUtf8(data, data + length);
  return std::string(repaired.c_str());
}

std::string clipboardTextToLatin1(const std::string& text) {
  plat::String latin1 = plat::utf8ToLatin1(text.data(), static_cast<int>(text.size()));
  return std::string(latin1.c_str());
}

void crlfToLf(std::string& text) {
  size_t out = text.find("\r\n");
  if (out == std::string::npos) return;
  // Compacts in place from the first "\r\n": for "a\r\nb", out starts at 1, the '\r' at 1 is
  // skipped, '\n' and 'b' move down to 1 and 2, and the resize to 3 gives "a\nb".
  for (size_t in = out; in < text.size(); ++in) {
    if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
    text[out++] = text[in];
  }
  text.resize(out);
}

}  // namespace ui
