// Clipboard text as the rest of the program sees it: UTF-8 that ends at its first NUL, with "\n"
// line ends. Selections on X carry the same line ends; text that arrives with "\r\n" (copied
// from a Windows program, or typed by a viewer on one) is brought to "\n" both ways.
//
// The size cap: one parameter, "_MaxClipboardIpcLength", bounds a clipboard text wherever it is
// taken in, from the clipboard of the session or from the other process of a clipboard channel.
#pragma once

#include <plat/ConfigParameter.h>

#include <cstddef>
#include <string>

namespace ui {

namespace params {
// The longest clipboard text, in bytes, that is taken from the clipboard or another process.
extern plat::IntParameter maxClipboardIpcLength;
}  // namespace params

enum class ClipboardEncoding {
  Utf8,    // UTF8_STRING: invalid sequences become U+FFFD
  Latin1,  // STRING: decoded as plat::latin1ToUtf8 decodes Latin-1 everywhere
};

// Text taken from the clipboard in that encoding, cut at its first NUL; line ends as they came.
std::string clipboardTextFrom(ClipboardEncoding encoding, const char* data, size_t length);
// The text for a client that asks for STRING: characters beyond Latin-1 become '?'.
std::string clipboardTextToLatin1(const std::string& text);
// Every "\r\n" becomes "\n"; a lone "\r" stays.
void crlfToLf(std::string& text);

}  // namespace ui
