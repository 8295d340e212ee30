// Base64 decoding of binary values carried in text. Standard and URL-safe alphabets are both
// accepted, with or without padding.

#pragma once

#include <plat/MBuf.h>

namespace plat {

// True and the decoded bytes in out, or false with out unchanged. A secure out stays secure.
bool base64Decode(const char* text, MBuf<unsigned char>& out);

}  // namespace plat
