// Numbers, dates and times in the current OS locale, each with a fixed fallback for the "C"
// locale or a failing call, and the strftime-style formatter behind plat::DString::formatTime.
//
// formatInt, formatDouble and formatDateTime run under a LocaleSetter without a locale (the
// thread's locale, else the process OS locale); the other functions take the current OS locale
// as it is, which outside every setter is "C": English names and the fixed forms.
//
// Date patterns use the letters d, dd, ddd, dddd (day, weekday), M, MM, MMM, MMMM (month),
// y, yy, yyyy (year) and g (era); text in single quotes is copied.

#pragma once

#include <loc/LocaleSetter.h>

#include <plat/DString.h>
#include <plat/String.h>

#include <ctime>

namespace loc {

// The names of the current OS locale.
class LocaleData {
 public:
  // English names under "C"; throws plat::Exception when the locale's data cannot be read.
  LocaleData();
  LocaleData(const LocaleData&) = delete;
  LocaleData& operator=(const LocaleData&) = delete;

  // Appends the date: short or long, or in pattern when one is given (then the fallback is long
  // when the pattern holds "ddd" or "MMM").
  void formatDate(plat::DString& out, const tm& time, bool longDate, const char* pattern) const;

  const char* dayNames[7];  // Sunday first
  const char* abbrevDayNames[7];
  const char* monthNames[12];
  const char* abbrevMonthNames[12];
  const char* am = "AM";
  const char* pm = "PM";

 private:
  bool isC_;
  plat::String owned_[7 + 7 + 12 + 12 + 2];
};

// A number text for the locale: the C-locale text with the locale's separators and grouping.
struct LocalNumber {
  plat::String text;  // null until formatted, and when the locale cannot format
  int decimals = -1;  // negative: the locale's default

  void localise(const char* cText);
};

void formatDatePattern(plat::DString& out, const char* pattern, const tm& time);
void formatDate(plat::DString& out, bool longDate, const tm& time);
void formatTime(plat::DString& out, bool withSeconds, const tm& time);
// The long date pattern of the current OS locale; throws plat::Exception under "C".
plat::String longDatePattern();
// Appends strftime-style text; false on an unknown directive or a value out of range (what was
// appended before stays).
bool formatTm(plat::DString& out, const char* format, const tm& time);
// Styles: 0 short, 1 long with abbreviated month, 2 long (date) or with the zone (time); 3 or
// more leaves the part out. False, and out unchanged, when both are left out.
bool formatDateTime(plat::DString& out, int dateStyle, int timeStyle, const tm& time);

// The integer with the locale's grouping; the C-locale text when the locale cannot format it.
plat::String formatInt(int value);
// "%.*f" (or "%f" for negative decimals) with the locale's separators; the C-locale text when
// the locale cannot format it.
plat::String formatDouble(double value, int decimals);

// Makes plat::localTime use the process time zone and plat::DString::formatTime use formatTm.
void installTimeSeams();

namespace sys {
// The system's side (linux/). Each returns false under "C" or when the system cannot do it.
bool loadNames(const char* (&days)[7], const char* (&abbrevDays)[7], const char* (&months)[12],
               const char* (&abbrevMonths)[12], const char*& am, const char*& pm,
               plat::String (&storage)[40]);
bool formatDate(plat::DString& out, const tm& time, bool longDate, const char* pattern);
bool formatTime(plat::DString& out, const tm& time, bool withSeconds);
bool longDatePattern(plat::String& out);
bool formatNumber(const char* cText, int decimals, plat::String& out);
}  // namespace sys

}  // namespace loc
