/*
 * Most functions check null arguments themselves, then hold a LocaleSetter for the call and ask
 * the OS-side function (compareStringsOs, findStringOs or mapStringOs). When that returns false,
 * they fall back to C-library byte comparison or plat case mapping. The Impl helpers keep this
 * order in one place for both the case-sensitive and the case-insensitive variant.
 */
#include <loc/Util.h>

#include <loc/LocaleSetter.h>

#include <strings.h>

#include <cstring>

namespace loc {

namespace {

// Reduces strcasecmp's sign-only result to the -1, 0 or 1 that compareStringsOs gives, e.g. 7
// becomes 1.
int clip(int r) {
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

plat::String lowered(const char* s) {
  plat::String copy(s);
  plat::strToLower(copy);
  return copy;
}

// Shared by the two starts-with functions: the null rules, the system, then the fallback.
bool startsWithImpl(const char* s, const char* prefix, bool ignoreCase) {
  if (!prefix) return true;
  // A null s matches only an empty prefix: (nullptr, "") is true, (nullptr, "a") is false.
  if (!s) return !*prefix;
  LocaleSetter setter;
  int pos;
  // With kFindStartsWith the OS still reports a position, and only 0 counts as a match.
  if (findStringOs(s, prefix, &pos, kFindStartsWith | (ignoreCase ? kIgnoreCase : 0u)))
    return pos == 0;
  if (!ignoreCase) return plat::strStartsWith(s, prefix);
  return plat::strStartsWith(lowered(s).c_str(), lowered(prefix).c_str());
}

bool containsImpl(const char* s, const char* part, bool ignoreCase) {
  if (!part || !*part) return true;
  if (!s) return false;
  LocaleSetter setter;
  int pos;
  // The OS gives -1 for no match, so pos >= 0 turns the position into the answer.
  if (findStringOs(s, part, &pos, ignoreCase ? kIgnoreCase : 0u)) return pos >= 0;
  if (!ignoreCase) return std::strstr(s, part) != nullptr;
  return std::strstr(lowered(s).c_str(), lowered(part).c_str()) != nullptr;
}

bool equalsImpl(const char* a, const char* b, bool ignoreCase) {
  // If either is null, the result is true only when both are.
  if (!a || !b) return !a && !b;
  LocaleSetter setter;
  int r;
  if (compareStringsOs(a, b, &r, false, ignoreCase ? kIgnoreCase : 0u)) return r == 0;
  return (ignoreCase ? strcasecmp(a, b) : std::strcmp(a, b)) == 0;
}

plat::String mapImpl(const char* text, unsigned flags) {
  LocaleSetter setter;
  plat::String out;
  if (mapStringOs(text, out, flags)) return out;
  out = text;
  if (flags & kUpperCase) {
    plat::strToUpper(out);
  } else {
    plat::strToLower(out);
  }
  return out;
}

}  // namespace

int compareStrings(const char* a, const char* b) {
  // (nullptr, "x") gives -1, ("x", nullptr) gives 1, and two nulls give 0.
  if (!a || !b) return !a && !b ? 0 : !a ? -1 : 1;
  LocaleSetter setter;
  int r;
  if (compareStringsOs(a, b, &r, true, 0)) return r;
  // This fallback compares digits byte by byte, so "file10" sorts before "file2" here, while the
  // OS path asked for numeric digits puts "file2" first.
  return clip(strcasecmp(a, b));
}

bool equals(const char* a, const char* b) {
  return equalsImpl(a, b, false);
}

bool equalsNoCase(const char* a, const char* b) {
  return equalsImpl(a, b, true);
}

bool startsWith(const char* s, const char* prefix) {
  return startsWithImpl(s, prefix, false);
}

bool startsWithNoCase(const char* s, const char* prefix) {
  return startsWithImpl(s, prefix, true);
}

bool contains(const char* s, const char* part) {
  return containsImpl(s, part, false);
}

bool containsNoCase(const char* s, const char* part) {
  return containsImpl(s, part, true);
}

plat::String toLower(const char* text) {
  return mapImpl(text, kLowerCase);
}

plat::String toUpper(const char* text) {
  return mapImpl(text, kUpperCase);
}

void wordWrap(plat::DString& text, int width, int indent) {
  // Held so DString::wordWrap runs in the thread's locale.
  LocaleSetter setter;
  text.wordWrap(width, indent);
}

}  // namespace loc
