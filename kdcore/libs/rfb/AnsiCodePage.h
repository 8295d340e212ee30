// The single-byte code page that protocol versions below 4.1 use for strings. Results are new[]
// arrays with a terminating NUL, for a wiping string to adopt; *outLen receives the byte length.

#pragma once

namespace rfb {

// A character the code page lacks becomes '?'; an invalid UTF-8 sequence too.
char* utf8ToAnsi(const char* text, int len, int* outLen);
char* ansiToUtf8(const char* text, int len, int* outLen);

}  // namespace rfb
