/*
 * Shared helpers for the ICU-based locale code: the ICU id of the current OS locale, UTF-8/UTF-16
 * conversion with U+FFFD substitution, and per-thread caches of collators, date formats and number
 * formats. Each cache getter searches its thread_local list for an entry with the same locale and
 * settings. If there is none, it opens and configures a new ICU object and appends it, erasing the
 * oldest entry once 16 are held. Returned pointers belong to the cache, so callers must not close
 * them. A pointer can be closed by a later call that evicts its entry.
 */
#include "Icu.h"

#include <loc/LocaleSetter.h>

#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace loc::icu {

namespace {

// ICU objects of one thread, closed when the thread ends. Few locales are in use at once, so a
// short list searched from the front is enough.
struct CollatorEntry {
  std::string locale;
  UColAttributeValue strength;
  bool numeric;
  // The deleter closes the collator when the entry is erased or the thread's list is destroyed.
  std::unique_ptr<UCollator, decltype(&ucol_close)> collator;
};
struct DateFormatEntry {
  std::string locale;
  UDateFormatStyle timeStyle;
  UDateFormatStyle dateStyle;
  std::unique_ptr<UDateFormat, decltype(&udat_close)> format;
};
struct NumberFormatEntry {
  std::string locale;
  bool fixedDigits;
  std::unique_ptr<UNumberFormat, decltype(&unum_close)> format;
};
// The limit applies to each list. Lookups never reorder a list, so eviction removes the earliest
// inserted entry, not the least recently used one.
constexpr size_t kMaxCached = 16;

// thread_local gives each thread its own ICU objects, so the caches need no locking.
thread_local std::vector<CollatorEntry> tCollators;
thread_local std::vector<DateFormatEntry> tDateFormats;
thread_local std::vector<NumberFormatEntry> tNumberFormats;

}  // namespace

// Returns false under the OS "C" locale and when the mapped name is empty or "C"; in those cases
// id is left untouched.
bool currentLocaleId(std::string& id) {
  const OsLocale& os = currentOsLocale();
  if (os.isC()) return false;
  const plat::String name = localeNameFromOs(os.name.c_str());
  if (name.empty() || name == "C") return false;
  id = name.c_str();
  return true;
}

// A byte scan only: any E3 or EF lead byte gives true, including for characters that are not width
// variants, while "ä" (C3 A4) gives false. A null s gives false.
bool mayHoldWidthVariants(const char* s) {
  // U+3000 and U+FF01..U+FF5E are encoded with the lead bytes E3 and EF.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p)
    if (*p == 0xE3 || *p == 0xEF) return true;
  return false;
}

std::u16string toUtf16(const char* s, bool foldWidth) {
  std::u16string out;
  if (!s || !*s) return out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  // A first pass with no buffer only measures the length. It leaves an overflow error in status,
  // which is why status is reset before the real conversion.
  u_strFromUTF8WithSub(nullptr, 0, &len, s, -1, 0xFFFD, nullptr, &status);
  out.resize(static_cast<size_t>(len));
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, s, -1, 0xFFFD, nullptr, &status);
  // A failed conversion yields an empty string, the same as null or empty input.
  if (U_FAILURE(status)) out.clear();
  if (foldWidth) {
    for (char16_t& c : out) {
      if (c >= 0xFF01 && c <= 0xFF5E) {
        // Example: U+FF21 (full-width A) becomes 0xFF21 - 0xFF01 + 0x21 = 0x41 'A'. Each unit maps
        // to one unit, so lengths and positions do not change.
        c = static_cast<char16_t>(c - 0xFF01 + 0x21);
      } else if (c == 0x3000) {
        c = u' ';
      }
    }
  }
  return out;
}

void appendUtf8(plat::DString& out, const UChar* s, int len) {
  if (len <= 0) return;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8WithSub(nullptr, 0, &needed, s, len, 0xFFFD, nullptr, &status);
  std::string buf(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(buf.data(), needed, &needed, s, len, 0xFFFD, nullptr, &status);
  // On failure nothing is appended.
  if (U_SUCCESS(status)) out.append(buf.data(), needed);
}

plat::String toUtf8(const UChar* s, int len) {
  plat::DString out;
  appendUtf8(out, s, len);
  return out.empty() ? plat::String("") : out.takeString();
}

UCollator* collator(const std::string& localeId, UColAttributeValue strength, bool numeric) {
  for (CollatorEntry& e : tCollators)
    if (e.strength == strength && e.numeric == numeric && e.locale == localeId)
      return e.collator.get();
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(localeId.c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  // Errors from both setAttribute calls accumulate in status and are checked once below.
  ucol_setStrength(c, strength);
  ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &status);
  // With normalization on, composed and decomposed forms of the same text compare equal.
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    return nullptr;
  }
  if (tCollators.size() >= kMaxCached) tCollators.erase(tCollators.begin());
  tCollators.push_back({localeId, strength, numeric, {c, &ucol_close}});
  return c;
}

UDateFormat* dateFormat(const std::string& localeId, UDateFormatStyle timeStyle,
                        UDateFormatStyle dateStyle) {
  for (DateFormatEntry& e : tDateFormats)
    if (e.timeStyle == timeStyle && e.dateStyle == dateStyle && e.locale == localeId)
      return e.format.get();
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* f =
      udat_open(timeStyle, dateStyle, localeId.c_str(), u"UTC", -1, nullptr, 0, &status);
  if (U_FAILURE(status)) {
    if (f) udat_close(f);
    return nullptr;
  }
  if (tDateFormats.size() >= kMaxCached) tDateFormats.erase(tDateFormats.begin());
  tDateFormats.push_back({localeId, timeStyle, dateStyle, {f, &udat_close}});
  return f;
}

UNumberFormat* numberFormat(const std::string& localeId, bool fixedDigits) {
  for (NumberFormatEntry& e : tNumberFormats)
    if (e.fixedDigits == fixedDigits && e.locale == localeId) return e.format.get();
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, localeId.c_str(), nullptr, &status);
  if (U_FAILURE(status)) {
    if (f) unum_close(f);
    return nullptr;
  }
  // Half-up rounding is set once at creation. fixedDigits is part of the key, so a format whose
  // fraction digits a caller changes is never returned for a request that expects the locale
  // defaults.
  unum_setAttribute(f, UNUM_ROUNDING_MODE, UNUM_ROUND_HALFUP);
  if (tNumberFormats.size() >= kMaxCached) tNumberFormats.erase(tNumberFormats.begin());
  tNumberFormats.push_back({localeId, fixedDigits, {f, &unum_close}});
  return f;
}

}  // namespace loc::icu
