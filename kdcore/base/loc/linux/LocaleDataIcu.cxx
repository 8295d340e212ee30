// Names, dates, times and numbers of the current OS locale through ICU. Dates are given as
// calendar fields that are already local, so ICU formats them in its UTC zone.

#include <loc/LocaleData.h>

#include "Icu.h"

#include <plat/time.h>

#include <unicode/ustring.h>

#include <memory>
#include <string>

namespace loc::sys {

namespace {

constexpr int kMaxText = 256;

// Milliseconds since 1970 of the fields taken as UTC; false for invalid fields.
bool toUDate(const tm& time, UDate* out) {
  int64_t ticks;
  const long long year = static_cast<long long>(time.tm_year) + 1900;
  if (year < 1 || year > 65535) return false;  // the range a date of the system can show
  if (!plat::tryMakeTime(&ticks, static_cast<int>(year), time.tm_mon + 1, time.tm_mday,
                         time.tm_hour, time.tm_min, time.tm_sec))
    return false;
  *out = static_cast<UDate>(ticks / plat::kTicksPerMs - plat::kSecondsTo1970 * 1000);
  return true;
}

bool format(plat::DString& out, UDateFormat* f, const tm& time) {
  UDate date;
  if (!f || !toUDate(time, &date)) return false;
  UChar buf[kMaxText];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = udat_format(f, date, buf, kMaxText, nullptr, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
  icu::appendUtf8(out, buf, len);
  return true;
}

// Counts the run of c starting at p.
int runLength(const std::u16string& s, size_t p) {
  size_t e = p;
  while (e < s.size() && s[e] == s[p])
    ++e;
  return static_cast<int>(e - p);
}

// Copies a quoted section ('...', with '' for a quote) starting at p; returns the end.
size_t copyQuoted(const std::u16string& s, size_t p, std::u16string& out) {
  out += s[p++];
  while (p < s.size()) {
    out += s[p];
    if (s[p++] == u'\'') {
      if (p < s.size() && s[p] == u'\'') {
        out += s[p++];
        continue;
      }
      break;
    }
  }
  return p;
}

// Rewrites a date pattern run by run: quoted sections are copied, and each run of n equal
// letters c goes to letters(c, n, out).
template <typename Fn>
std::u16string mapPattern(const std::u16string& s, Fn letters) {
  std::u16string out;
  for (size_t p = 0; p < s.size();) {
    if (s[p] == u'\'') {
      p = copyQuoted(s, p, out);
      continue;
    }
    const int n = runLength(s, p);
    letters(s[p], n, out);
    p += n;
  }
  return out;
}

// The system's pattern letters to ICU's: ddd and dddd are weekdays (EEE, EEEE), yyyy and y a
// full year (y), g an era (G).
std::u16string toIcuPattern(const std::u16string& s) {
  return mapPattern(s, [](char16_t c, int n, std::u16string& out) {
    switch (c) {
      case u'd':
        out.append(n >= 4 ? u"EEEE" : n == 3 ? u"EEE" : n == 2 ? u"dd" : u"d");
        break;
      case u'y':
        out.append(n == 2 ? u"yy" : u"y");
        break;
      case u'g':
        out.append(u"G");
        break;
      default:
        out.append(static_cast<size_t>(n), c);
    }
  });
}

// ICU's pattern letters to the system's.
std::u16string fromIcuPattern(const std::u16string& s) {
  return mapPattern(s, [](char16_t c, int n, std::u16string& out) {
    switch (c) {
      case u'E':
      case u'c':
        out.append(n >= 4 ? u"dddd" : u"ddd");
        break;
      case u'y':
        out.append(n == 2 ? u"yy" : u"yyyy");
        break;
      case u'L':
        out.append(static_cast<size_t>(n), u'M');
        break;
      case u'G':
        out.append(u"g");
        break;
      default:
        out.append(static_cast<size_t>(n), c);
    }
  });
}

// The short date pattern with a full year: the system shows 2024 where ICU's short form
// would show 24.
std::u16string shortDatePattern(UDateFormat* f) {
  UChar buf[kMaxText];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = udat_toPattern(f, false, buf, kMaxText, &status);
  if (U_FAILURE(status)) return {};
  return mapPattern(std::u16string(buf, static_cast<size_t>(len)),
                    [](char16_t c, int n, std::u16string& out) {
                      out.append(c == u'y' ? 1 : static_cast<size_t>(n), c);
                    });
}

bool getSymbol(UDateFormat* f, UDateFormatSymbolType type, int index, plat::String& out) {
  UChar buf[kMaxText];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = udat_getSymbols(f, type, index, buf, kMaxText, &status);
  if (U_FAILURE(status) || len <= 0) return false;
  out = icu::toUtf8(buf, len);
  return true;
}

}  // namespace

bool loadNames(const char* (&days)[7], const char* (&abbrevDays)[7], const char* (&months)[12],
               const char* (&abbrevMonths)[12], const char*& am, const char*& pm,
               plat::String (&storage)[40]) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  UDateFormat* f = icu::dateFormat(id, UDAT_NONE, UDAT_FULL);
  if (!f) return false;
  int slot = 0;
  auto load = [&](UDateFormatSymbolType type, int index, const char*& target) {
    plat::String& s = storage[slot++];
    if (!getSymbol(f, type, index, s)) return false;
    target = s.c_str();
    return true;
  };
  // ICU counts weekdays from 1 (Sunday) and months from 0.
  for (int i = 0; i < 7; ++i)
    if (!load(UDAT_STANDALONE_WEEKDAYS, i + 1, days[i]) ||
        !load(UDAT_STANDALONE_SHORT_WEEKDAYS, i + 1, abbrevDays[i]))
      return false;
  for (int i = 0; i < 12; ++i)
    if (!load(UDAT_STANDALONE_MONTHS, i, months[i]) ||
        !load(UDAT_STANDALONE_SHORT_MONTHS, i, abbrevMonths[i]))
      return false;
  return load(UDAT_AM_PMS, 0, am) && load(UDAT_AM_PMS, 1, pm);
}

bool formatDate(plat::DString& out, const tm& time, bool longDate, const char* pattern) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  if (!pattern) {
    if (longDate) return format(out, icu::dateFormat(id, UDAT_NONE, UDAT_FULL), time);
    UDateFormat* shortFormat = icu::dateFormat(id, UDAT_NONE, UDAT_SHORT);
    if (!shortFormat) return false;
    const std::u16string full = shortDatePattern(shortFormat);
    if (full.empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, decltype(&udat_close)> f(
        udat_open(UDAT_PATTERN, UDAT_PATTERN, id.c_str(), u"UTC", -1, full.data(),
                  static_cast<int32_t>(full.size()), &status),
        &udat_close);
    return U_SUCCESS(status) && format(out, f.get(), time);
  }
  const std::u16string icuPattern = toIcuPattern(icu::toUtf16(pattern));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UDateFormat, decltype(&udat_close)> f(
      udat_open(UDAT_PATTERN, UDAT_PATTERN, id.c_str(), u"UTC", -1, icuPattern.data(),
                static_cast<int32_t>(icuPattern.size()), &status),
      &udat_close);
  return U_SUCCESS(status) && format(out, f.get(), time);
}

bool formatTime(plat::DString& out, const tm& time, bool withSeconds) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  return format(out, icu::dateFormat(id, withSeconds ? UDAT_MEDIUM : UDAT_SHORT, UDAT_NONE), time);
}

bool longDatePattern(plat::String& out) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  UDateFormat* f = icu::dateFormat(id, UDAT_NONE, UDAT_FULL);
  if (!f) return false;
  UChar buf[kMaxText];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = udat_toPattern(f, false, buf, kMaxText, &status);
  if (U_FAILURE(status) || len <= 0) return false;
  const std::u16string pattern = fromIcuPattern(std::u16string(buf, static_cast<size_t>(len)));
  out = icu::toUtf8(pattern.data(), static_cast<int>(pattern.size()));
  return true;
}

bool formatNumber(const char* cText, int decimals, plat::String& out) {
  std::string id;
  if (!icu::currentLocaleId(id)) return false;
  // Negative decimals: the locale's own default.
  UNumberFormat* f = icu::numberFormat(id, decimals >= 0);
  if (!f) return false;
  if (decimals >= 0) {
    unum_setAttribute(f, UNUM_MIN_FRACTION_DIGITS, decimals);
    unum_setAttribute(f, UNUM_MAX_FRACTION_DIGITS, decimals);
  }
  UChar buf[kMaxText];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = unum_formatDecimal(f, cText, -1, buf, kMaxText, nullptr, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
  out = icu::toUtf8(buf, len);
  return true;
}

}  // namespace loc::sys
