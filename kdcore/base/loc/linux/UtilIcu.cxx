// Comparison, search and case mapping through ICU collators and case mappers, in the ICU locale
// of the current OS locale.

#include <loc/Util.h>

#include "Icu.h"

#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <memory>

namespace loc {

// Gets the collator for the current OS locale's ICU id and writes -1, 0 or 1 to out. It returns
// false and leaves out untouched when there is no locale id, no collator, or ICU reports an error.
// kIgnoreCase picks secondary strength, which drops the case level but still tells accents apart.
bool compareStringsOs(const char* a, const char* b, int* out, bool digitsAsNumbers,
                      unsigned flags) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  UCollator* c =
      icu::collator(id, flags & kIgnoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, digitsAsNumbers);
  if (!c) return false;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r;
  // If either text may hold width variants, both texts are converted by toUtf16 with its second
  // argument set and compared as UTF-16. Otherwise the UTF-8 is passed straight to ICU, where a
  // length of -1 means the text ends at its NUL.
  if (icu::mayHoldWidthVariants(a) || icu::mayHoldWidthVariants(b)) {
    const std::u16string ua = icu::toUtf16(a, true);
    const std::u16string ub = icu::toUtf16(b, true);
    r = ucol_strcoll(c, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                     static_cast<int32_t>(ub.size()));
  } else {
    r = ucol_strcollUTF8(c, a, -1, b, -1, &status);
  }
  if (U_FAILURE(status)) return false;
  *out = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  return true;
}

// Searches source for value with an ICU collator search and writes the offset of the first match,
// in UTF-16 units of the converted text, or -1. An empty pattern is found at 0. An empty text with
// a non-empty pattern gives -1 before any collator is made. Under kFindStartsWith, a first match
// anywhere but offset 0 counts as no match.
bool findStringOs(const char* source, const char* value, int* out, unsigned flags) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  const std::u16string pattern = icu::toUtf16(value, true);
  if (pattern.empty()) {
    *out = 0;
    return true;
  }
  const std::u16string text = icu::toUtf16(source, true);
  if (text.empty()) {
    *out = -1;
    return true;
  }
  UCollator* c = icu::collator(id, flags & kIgnoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, false);
  if (!c) return false;
  UErrorCode status = U_ZERO_ERROR;
  // usearch_close runs on every return path after the search object is opened.
  std::unique_ptr<UStringSearch, decltype(&usearch_close)> search(
      usearch_openFromCollator(pattern.data(), static_cast<int32_t>(pattern.size()), text.data(),
                               static_cast<int32_t>(text.size()), c, nullptr, &status),
      &usearch_close);
  if (U_FAILURE(status)) return false;
  const int32_t pos = usearch_first(search.get(), &status);
  if (U_FAILURE(status)) return false;
  *out = pos == USEARCH_DONE || (flags & kFindStartsWith && pos != 0) ? -1 : pos;
  return true;
}

// Maps text to upper or lower case with ICU's rules for the current locale id. Null or empty text
// is returned as given, without looking up a locale.
bool mapStringOs(const char* text, plat::String& out, unsigned flags) {
  if (!text || !*text) {
    out = text;
    return true;
  }
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  const std::u16string src = icu::toUtf16(text);
  const auto map = flags & kUpperCase ? &u_strToUpper : &u_strToLower;
  // The first buffer is one unit longer than the source. On overflow ICU returns the length it
  // needs, and the second attempt uses len + 1. If the second attempt also overflows, the loop
  // ends and the call returns false.
  std::u16string mapped(src.size() + 1, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = map(mapped.data(), static_cast<int32_t>(mapped.size()), src.data(),
                            static_cast<int32_t>(src.size()), id.c_str(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // Special casings such as the sharp s (upper case "SS") grow the text.
      mapped.assign(static_cast<size_t>(len) + 1, u'\0');
      continue;
    }
    // A result of zero length counts as a failure, so out is left as it was.
    if (U_FAILURE(status) || len < 1) return false;
    out = icu::toUtf8(mapped.data(), len);
    return true;
  }
  return false;
}

}  // namespace loc
