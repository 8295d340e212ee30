// Integer parsers on arbitrary text: the whole-text, cursor and try forms agree with each other
// and with the 64-bit conversion, and never leave the 32-bit range.

#include <plat/Number.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Runs one type's cursor form and whole-text form on the same text and aborts on any disagreement;
// the whole form signals failure by throwing BadNum.
template <typename T, typename TryParse, typename Whole>
void check(const std::string& text, int base, TryParse tryParse, Whole whole) {
  // Starts at 1 so that a failed try parse which leaves the output untouched is caught: failure
  // must store 0.
  T value = 1;
  char* begin = const_cast<char*>(text.c_str());
  char* cursor = begin;
  bool ok = tryParse(&value, &cursor, base);
  if (!ok && value != 0) abort();
  // The cursor may end anywhere from the start up to the terminating NUL, never outside.
  if (cursor < begin || cursor > begin + text.size()) abort();
  bool wholeOk = true;
  T wholeValue = 0;
  try {
    wholeValue = whole(text.c_str(), base);
  } catch (const plat::BadNum&) {
    wholeOk = false;
  }
  // The whole-text parse succeeds exactly when the try parse succeeds and stops at the NUL; for
  // "12x" the cursor stops at 'x', so the whole form must throw.
  if (wholeOk != (ok && *cursor == '\0')) abort();
  if (wholeOk && wholeValue != value) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int bases[] = {10, 16, 0, 8};
  int base = bases[data[0] % 4];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Reassigning from c_str() cuts the text at its first embedded NUL, so its size matches what the
  // C-string parsers see.
  text = text.c_str();  // up to the first NUL
  // A marker value: the parsers must leave errno as they found it, which is checked after the pair
  // and rectangle parses.
  errno = 1234;

  check<int>(
      text, base, [](int* o, char** c, int b) { return plat::tryParseInt(o, c, b); },
      [](const char* t, int b) { return plat::parseInt(t, b); });
  check<unsigned>(
      text, base, [](unsigned* o, char** c, int b) { return plat::tryParseUnsigned(o, c, b); },
      [](const char* t, int b) { return plat::parseUnsigned(t, b); });
  check<int64_t>(
      text, base, [](int64_t* o, char** c, int b) { return plat::tryParseS64(o, c, b); },
      [](const char* t, int b) { return plat::parseS64(t, b); });
  check<uint64_t>(
      text, base, [](uint64_t* o, char** c, int b) { return plat::tryParseU64(o, c, b); },
      [](const char* t, int b) { return plat::parseU64(t, b); });

  // An int parse agrees with the 64-bit one wherever the value fits.
  int32_t narrow = 0;
  int64_t wide = 0;
  char* c1 = const_cast<char*>(text.c_str());
  char* c2 = c1;
  bool okNarrow = plat::tryParseInt(&narrow, &c1, base);
  bool okWide = plat::tryParseS64(&wide, &c2, base);
  if (okNarrow && (!okWide || wide != narrow)) abort();
  // For example, "2147483648" parses as 64-bit but not as int, which is allowed because the value
  // lies outside the int32 range.
  if (okWide && wide >= INT32_MIN && wide <= INT32_MAX && !okNarrow) abort();

  // Their results are not checked; these calls only have to leave errno alone.
  int a, b, l, t, r, bt;
  plat::parseIntPair(&a, &b, text.c_str());
  plat::parseRect(&l, &t, &r, &bt, text.c_str());
  if (errno != 1234) abort();
  return 0;
}
