/*
 * Formats names, dates, times and numbers for the OS locale. Each function asks the sys layer
 * first and falls back to fixed English or ISO-style forms, and the "C" locale always uses the
 * fallback. LocaleData starts with English day and month names and, outside "C", replaces them
 * with the OS names or throws. formatTm implements a subset of strftime and builds LocaleData only
 * for directives that need it. formatDateTime joins the date and time parts with translated
 * separators, and installTimeSeams plugs formatTm and the time-zone conversion into plat.
 */
#include <loc/LocaleData.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <loc/TimeZone.h>

#include <plat/Exception.h>
#include <plat/time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace loc {

namespace {

constexpr const char* kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
constexpr const char* kAbbrevDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
constexpr const char* kAbbrevMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool validMonth(int mon) {
  return mon >= 0 && mon < 12;
}

void fallbackDate(plat::DString& out, const tm& time, bool longDate) {
  const long long year = static_cast<long long>(time.tm_year) + 1900;
  if (longDate) {
    out.appendFmt("%s %d, %lld", validMonth(time.tm_mon) ? kAbbrevMonths[time.tm_mon] : "???",
                  time.tm_mday, year);
  } else {
    out.appendFmt("%lld-%02d-%02d", year, time.tm_mon + 1, time.tm_mday);
  }
}

void fallbackTime(plat::DString& out, const tm& time, bool withSeconds) {
  if (withSeconds) {
    out.appendFmt("%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
  } else {
    out.appendFmt("%02d:%02d", time.tm_hour, time.tm_min);
  }
}

// These adapters give plat plain function pointers; installTimeSeams registers both of them.
bool formatTmSeam(plat::DString& out, const char* format, const tm& time) {
  return formatTm(out, format, time);
}

bool toLocalSeam(int64_t unixSeconds, tm& local) {
  return TimeZone::process().toLocal(unixSeconds, local);
}

}  // namespace

// --- names and dates -------------------------------------------------------------------------

LocaleData::LocaleData() : isC_(currentOsLocale().isC()) {
  for (int i = 0; i < 7; ++i) {
    dayNames[i] = kDays[i];
    abbrevDayNames[i] = kAbbrevDays[i];
  }
  for (int i = 0; i < 12; ++i) {
    monthNames[i] = kMonths[i];
    abbrevMonthNames[i] = kAbbrevMonths[i];
  }
  // The "C" locale keeps the English names and never asks the sys layer, so only other locales can
  // throw here.
  if (isC_) return;
  if (!sys::loadNames(dayNames, abbrevDayNames, monthNames, abbrevMonthNames, am, pm, owned_))
    throw plat::Exception("No locale data for %s", currentOsLocale().name.c_str());
}

void LocaleData::formatDate(plat::DString& out, const tm& time, bool longDate,
                            const char* pattern) const {
  // When the sys layer is skipped or fails, the pattern decides the fallback: a pattern containing
  // "ddd" or "MMM" gives the long form.
  if (!isC_ && sys::formatDate(out, time, longDate, pattern)) return;
  if (pattern) longDate = std::strstr(pattern, "ddd") || std::strstr(pattern, "MMM");
  fallbackDate(out, time, longDate);
}

void formatDatePattern(plat::DString& out, const char* pattern, const tm& time) {
  // A fresh LocaleData is built on every call, so outside "C" this throws when the OS has no
  // names.
  LocaleData().formatDate(out, time, false, pattern);
}

void formatDate(plat::DString& out, bool longDate, const tm& time) {
  LocaleData().formatDate(out, time, longDate, nullptr);
}

void formatTime(plat::DString& out, bool withSeconds, const tm& time) {
  if (!currentOsLocale().isC() && sys::formatTime(out, time, withSeconds)) return;
  fallbackTime(out, time, withSeconds);
}

plat::String longDatePattern() {
  plat::String pattern;
  // This throws both for "C" and when the sys layer has no pattern; formatDateTime catches the
  // throw.
  if (currentOsLocale().isC() || !sys::longDatePattern(pattern))
    throw plat::Exception("No long date pattern for locale %s", currentOsLocale().name.c_str());
  return pattern;
}

// --- strftime-style formatting ---------------------------------------------------------------

bool formatTm(plat::DString& out, const char* format, const tm& time) {
  // The names are read only for a format that shows them.
  std::optional<LocaleData> data;
  // The names are built at most once, and only by directives that use them, so numeric-only
  // formats never throw for missing locale data.
  auto names = [&data]() -> const LocaleData& {
    if (!data) data.emplace();
    return *data;
  };
  const char* s = format ? format : "";
  while (const char* pct = std::strchr(s, '%')) {
    out.append(s, static_cast<int>(pct - s));
    // s moves past the directive before it is checked. A lone '%' at the end reaches the default
    // case and fails before s is used again.
    s = pct + 2;
    switch (pct[1]) {
      case '%':
        out.append("%", 1);
        break;
      case 'a':
      case 'A':
        if (time.tm_wday < 0 || time.tm_wday > 6) return false;
        out.append(pct[1] == 'a' ? names().abbrevDayNames[time.tm_wday]
                                 : names().dayNames[time.tm_wday]);
        break;
      case 'b':
      case 'B':
        if (!validMonth(time.tm_mon)) return false;
        out.append(pct[1] == 'b' ? names().abbrevMonthNames[time.tm_mon]
                                 : names().monthNames[time.tm_mon]);
        break;
      case 'c':
        names().formatDate(out, time, false, nullptr);
        out.append(" ", 1);
        formatTime(out, true, time);
        break;
      case 'x':
        names().formatDate(out, time, false, nullptr);
        break;
      case 'X':
        formatTime(out, true, time);
        break;
      case 'd':
        out.appendFmt("%02d", time.tm_mday);
        break;
      case 'e':
        out.appendFmt("%2d", time.tm_mday);
        break;
      case 'F':
        out.appendFmt("%lld-%02d-%02d", static_cast<long long>(time.tm_year) + 1900,
                      time.tm_mon + 1, time.tm_mday);
        break;
      case 'H':
        out.appendFmt("%02d", time.tm_hour);
        break;
      case 'I': {
        const int h = time.tm_hour % 12;
        out.appendFmt("%02d", h == 0 ? 12 : h);
        break;
      }
      case 'j':
        out.appendFmt("%03d", time.tm_yday + 1);
        break;
      case 'm':
        out.appendFmt("%02d", time.tm_mon + 1);
        break;
      case 'M':
        out.appendFmt("%02d", time.tm_min);
        break;
      case 'p':
        out.append(time.tm_hour < 12 ? names().am : names().pm);
        break;
      case 'S':
        out.appendFmt("%02d", time.tm_sec);
        break;
      case 'U':
        // This is the week of the year with Sunday as the first day. For yday 4 and wday 0, (4 +
        // 7) / 7 gives 1.
        out.appendFmt("%02d", (time.tm_yday + 7 - time.tm_wday) / 7);
        break;
      case 'W':
        // (wday + 6) % 7 maps Monday to 0, which gives the week number with Monday as the first
        // day.
        out.appendFmt("%02d", (time.tm_yday + 7 - (time.tm_wday + 6) % 7) / 7);
        break;
      case 'w':
        out.appendFmt("%d", time.tm_wday);
        break;
      case 'Y':
        // This guard keeps tm_year + 1900 from overflowing an int.
        if (time.tm_year > INT_MAX - 1900) return false;
        out.appendFmt("%04d", time.tm_year + 1900);
        break;
      case 'y': {
        // A negative year is folded into 0..99; year -1 gives -1 % 100 = -1, which becomes 99.
        const long long y = (static_cast<long long>(time.tm_year) + 1900) % 100;
        out.appendFmt("%02d", static_cast<int>(y < 0 ? y + 100 : y));
        break;
      }
      case 'Z':
        if (!time.tm_zone) return false;
        out.append(time.tm_zone);
        break;
      case 'z': {
        // The offset is printed only when the zone name is known.
        if (!time.tm_zone) return false;
        const long off = time.tm_gmtoff < 0 ? -time.tm_gmtoff : time.tm_gmtoff;
        // For an offset of -19800 seconds, the hours are 5 * 100 and the minutes are 330 % 60 =
        // 30, giving "-0530".
        out.appendFmt("%c%04ld", time.tm_gmtoff < 0 ? '-' : '+', off / 3600 * 100 + off / 60 % 60);
        break;
      }
      default:
        return false;
    }
  }
  out.append(s);
  return true;
}

// A style above 2 leaves that part out, and if both are left out the function returns false.
// timeStyle 0 omits seconds, and 2 also adds the zone.
bool formatDateTime(plat::DString& out, int dateStyle, int timeStyle, const tm& time) {
  plat::DString timeText;
  if (timeStyle <= 2) {
    LocaleSetter setter;
    formatTime(timeText, timeStyle > 0, time);
    if (timeStyle == 2) {
      // The time is argument 1 and the zone argument 2, so a translation can reorder them with
      // "n$".
      FormatArg zone(time.tm_zone ? time.tm_zone : "");
      FormatArg text(timeText.c_str(), &zone);
      FormatArg* args = &text;
      plat::DString withZone;
      formatArgs(withZone, trRaw("loc_timezone_separator"), &args);
      timeText = std::move(withZone);
    }
  }
  plat::DString dateText;
  if (dateStyle <= 2) {
    LocaleSetter setter;
    // dateStyle 0 is the short date and 2 the long fallback-capable date. Style 1 uses the OS long
    // pattern with "MMMM" shortened to "MMM".
    if (dateStyle == 0) {
      formatDate(dateText, false, time);
    } else if (dateStyle == 2) {
      formatDate(dateText, true, time);
    } else {
      plat::DString pattern;
      try {
        pattern.appendReplaced(longDatePattern().c_str(), "MMMM", "MMM");
      } catch (plat::Exception&) {
        // No pattern (the "C" locale): the long fallback, whose month is abbreviated anyway.
        pattern.append("MMM");
      }
      formatDatePattern(dateText, pattern.c_str(), time);
    }
  }
  if (dateStyle <= 2 && timeStyle <= 2) {
    FormatArg second(timeText.c_str());
    FormatArg first(dateText.c_str(), &second);
    FormatArg* args = &first;
    plat::DString both;
    // The date is argument 1 and the time argument 2 of the translated separator.
    formatArgs(both, trRaw("loc_timedate_separator"), &args);
    out.append(both.c_str());
  } else if (dateStyle <= 2) {
    out.append(dateText.c_str());
  } else if (timeStyle <= 2) {
    out.append(timeText.c_str());
  } else {
    return false;
  }
  return true;
}

// --- numbers ---------------------------------------------------------------------------------

void LocalNumber::localise(const char* cText) {
  plat::String result;
  // On "C" or a sys failure, text is left as it was, and the callers below test it with isNull.
  if (!currentOsLocale().isC() && sys::formatNumber(cText, decimals, result))
    text = std::move(result);
}

plat::String formatInt(int value) {
  LocaleSetter setter;
  char cText[16];
  std::snprintf(cText, sizeof cText, "%d", value);
  LocalNumber number;
  number.decimals = 0;
  number.localise(cText);
  // Without a localised form, the plain printf digits are returned.
  return number.text.isNull() ? plat::String(cText) : std::move(number.text);
}

plat::String formatDouble(double value, int decimals) {
  LocaleSetter setter;
  const plat::String cText =
      decimals < 0 ? plat::strFormat("%f", value) : plat::strFormat("%.*f", decimals, value);
  LocalNumber number;
  number.decimals = decimals;
  number.localise(cText.c_str());
  return number.text.isNull() ? cText : std::move(number.text);
}

void installTimeSeams() {
  plat::setTimeZoneToLocal(&toLocalSeam);
  plat::setFormatTm(&formatTmSeam);
}

}  // namespace loc
