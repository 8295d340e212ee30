// UTF-8: the one decoding rule of the program, validation, counting, repair and encoding.
//
// Valid UTF-8 here is stricter than the bare encoding: shortest form only, no surrogates, at
// most U+10FFFF, and no noncharacters (U+FDD0..U+FDEF and every code point ending in FFFE or
// FFFF). Decoders never throw; an invalid sequence decodes as -1.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

namespace plat {

// The next code point, or -1 for an invalid sequence; advances the cursor. After an invalid
// sequence the cursor is where the next decode should start: past a bad lead byte alone, on a
// byte that broke off a sequence, or past a whole sequence that decoded to a banned value.
int utf8Decode(const char*& cursor, int avail);
// The same for a 2- to 4-byte sequence whose lead byte was already read; left counts the bytes
// at the cursor.
int utf8DecodeMulti(int lead, const char*& cursor, int left);

// A null end means up to the NUL; with an explicit end, a NUL also ends the text.
bool isValidUtf8(const char* begin, const char* end = nullptr);
// Code points up to the end; every invalid sequence counts as one.
int utf8Length(const char* begin, const char* end = nullptr);
// A copy with each invalid sequence replaced by U+FFFD, stopping before a code point that would
// make the output longer than maxBytes (negative: no limit).
String makeValidUtf8(const char* begin, const char* end = nullptr, int maxBytes = -1);

// How much of text (len bytes, NULs included) to keep to cut it to at most maxBytes without
// splitting a character: a well-formed sequence stays whole (noncharacters too, as other
// decoders read them), any other byte counts as one. For texts that travel as bytes, where the
// other side must cut at the same place.
int utf8CutLength(const char* text, int len, int maxBytes);

// Writes 1 to 4 bytes and advances the cursor; throws "Unicode out of range" above U+10FFFF.
void utf8Encode(int codePoint, char*& out);

// Snaps a byte range of text to character boundaries: the start moves forward to a character
// start (keeping the end), the length is clamped and extended to end at a character start.
void utf8SnapRange(const char* text, int* pos, int* len = nullptr);
// Moves the cursor back to the lead byte of the previous character, not before limit (null:
// four bytes before the cursor).
void utf8StepBack(const char*& cursor, const char* limit = nullptr);

// Latin-1 (with 0x80 as the euro sign) to UTF-8 and back; unmappable code points and invalid
// sequences become '?'. A negative length means up to the NUL.
String latin1ToUtf8(const char* bytes, int len, int* outLen = nullptr);
String utf8ToLatin1(const char* text, int len);

// Thrown by components that reject invalid text. With the debugging switch "_BadUtf8Assert" on
// it becomes a fatal assertion instead.
class BadUtf8 : public Exception {
 public:
  explicit BadUtf8(const char* message) noexcept;
  template <typename = void>
  __attribute__((format(printf, 2, 3))) BadUtf8(const char* fmt, ...) noexcept {
    va_list args;
    va_start(args, fmt);
    setMessageV(fmt, args);
    va_end(args);
    checkAssert(__FILE__, __LINE__);
  }

 private:
  // Turns the exception into a fatal assertion when "_BadUtf8Assert" is on.
  void checkAssert(const char* file, int line) noexcept;
};

}  // namespace plat
