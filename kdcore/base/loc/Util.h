// Locale-aware comparison, search and case mapping of UTF-8 texts.
//
// Each function runs under a LocaleSetter without a locale, so it follows the thread's locale or
// else the process OS locale. When the system cannot do the work (the "C" locale, a failing
// call) the plain C-library answer is given instead, so callers never fail: case-insensitive
// byte order, byte search, ASCII case mapping.

#pragma once

#include <plat/DString.h>
#include <plat/String.h>

namespace loc {

// -1, 0 or 1; digits compare as numbers ("file2" before "file10"); null sorts first.
int compareStrings(const char* a, const char* b);
// Nulls are equal only to each other.
bool equals(const char* a, const char* b);
bool equalsNoCase(const char* a, const char* b);
// A null prefix is true; a null s is true only for an empty prefix.
bool startsWith(const char* s, const char* prefix);
bool startsWithNoCase(const char* s, const char* prefix);
// A null or empty part is true; a null s with a non-empty part is false.
bool contains(const char* s, const char* part);
bool containsNoCase(const char* s, const char* part);
plat::String toLower(const char* text);
plat::String toUpper(const char* text);
// plat::DString::wordWrap in the thread's locale (the help listing).
void wordWrap(plat::DString& text, int width, int indent);

// The system's side, in the current OS locale. Each returns false when it cannot do the work.
enum TextFlags : unsigned {
  kIgnoreCase = 1,      // compare and search: letters differing only in case are equal
  kFindStartsWith = 2,  // search: only a match at the start counts
  kLowerCase = 4,       // mapping
  kUpperCase = 8,       // mapping
};
// out = -1, 0 or 1. Width variants (full-width Latin letters) always compare equal.
bool compareStringsOs(const char* a, const char* b, int* out, bool digitsAsNumbers, unsigned flags);
// out = the position of the first match (in UTF-16 units) or -1 when there is none.
bool findStringOs(const char* source, const char* value, int* out, unsigned flags);
// A null or empty text is copied unchanged.
bool mapStringOs(const char* text, plat::String& out, unsigned flags);

}  // namespace loc
