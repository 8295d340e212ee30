// What the ICU-based text, number and date code shares: the ICU locale of the current OS
// locale, conversions, and per-thread caches of ICU objects.

#pragma once

#include <plat/DString.h>
#include <plat/String.h>

#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/unum.h>

#include <string>

namespace loc::icu {

// The ICU id ("de_DE") of the current OS locale; false under "C".
bool currentLocaleId(std::string& id);

// UTF-8 to UTF-16; invalid sequences become U+FFFD. With foldWidth, full-width forms of ASCII
// and the ideographic space become their ordinary forms.
std::u16string toUtf16(const char* s, bool foldWidth = false);
// Whether s may hold a width variant that toUtf16 would fold.
bool mayHoldWidthVariants(const char* s);
// Appends UTF-16 text as UTF-8.
void appendUtf8(plat::DString& out, const UChar* s, int len);
plat::String toUtf8(const UChar* s, int len);

// A collator of the locale, kept for the calling thread. Strength: UCOL_TERTIARY, or
// UCOL_SECONDARY to ignore case. Null when ICU cannot open one.
UCollator* collator(const std::string& localeId, UColAttributeValue strength, bool numeric);
// A date format of the locale in the UTC zone (the caller's fields are already local), kept for
// the calling thread; the styles are those of udat_open. Null when ICU cannot open one.
UDateFormat* dateFormat(const std::string& localeId, UDateFormatStyle timeStyle,
                        UDateFormatStyle dateStyle);

// A decimal number format of the locale, kept for the calling thread. With fixedDigits the
// caller sets the fraction digits it needs; without, the format keeps the locale's own and must
// not be changed. Null when ICU cannot open one.
UNumberFormat* numberFormat(const std::string& localeId, bool fixedDigits);

}  // namespace loc::icu
