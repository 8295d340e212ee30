/*
 * Formats and strictly parses HTTP dates in three forms. parseDate picks the form from
 * punctuation: no comma means asctime, a comma with a hyphen means RFC 850, and otherwise RFC
 * 1123. It splits a copy of the text into fields, checks their ranges and builds a time with
 * tryMakeTime. It then formats that time back in the same form and requires an exact match, which
 * checks the weekday, padding and "GMT" in one step.
 */
#include <http/HttpDate.h>

#include <plat/DString.h>
#include <plat/Number.h>
#include <plat/time.h>

#include <cstring>
#include <ctime>

namespace http {

namespace {

constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Cuts the field at *cursor off at the first sep, which is replaced by NUL; null when the text
// has no sep.
char* field(char** cursor, char sep) {
  char* start = *cursor;
  char* end = strchr(start, sep);
  if (!end) return nullptr;
  *end = '\0';
  *cursor = end + 1;
  return start;
}

// Null or empty text fails, as does any character left after the digits: "08" gives 8, and "8a"
// fails.
bool wholeUnsigned(const char* text, unsigned* out) {
  const char* p = text;
  return text && *text && plat::tryParseUnsigned(out, &p, 10) && *p == '\0';
}

}  // namespace

void formatDate(plat::DString& out, int64_t time, DateForm form) {
  tm t;
  plat::gmTime(t, time);
  const char* day = kDays[t.tm_wday];
  const char* month = kMonths[t.tm_mon];
  const int year = t.tm_year + 1900;
  switch (form) {
    case DateForm::Rfc1123:
      out.appendFmt("%.3s, %02d %s %d %02d:%02d:%02d GMT", day, t.tm_mday, month, year, t.tm_hour,
                    t.tm_min, t.tm_sec);
      break;
    case DateForm::Rfc850:
      out.appendFmt("%s, %02d-%s-%02d %02d:%02d:%02d GMT", day, t.tm_mday, month,
                    (year % 100 + 100) % 100, t.tm_hour, t.tm_min, t.tm_sec);
      break;
    case DateForm::Asctime:
      // %2d pads a one-digit day with a space, so 6 is written as " 6", as in "Nov  6".
      out.appendFmt("%.3s %s %2d %02d:%02d:%02d %d", day, month, t.tm_mday, t.tm_hour, t.tm_min,
                    t.tm_sec, year);
      break;
  }
}

bool parseDate(const char* text, int64_t* out) {
  if (!text) return false;
  const bool comma = strchr(text, ',') != nullptr;
  // "Sun, 06 Nov 1994 08:49:37 GMT" has a comma and no hyphen, so it is read as Rfc1123.
  const DateForm form = !comma              ? DateForm::Asctime
                        : strchr(text, '-') ? DateForm::Rfc850
                                            : DateForm::Rfc1123;
  plat::DString copy(text);
  char* cursor = copy.data();
  if (!field(&cursor, ' ')) return false;  // the weekday: checked by the round trip below
  char *day, *month, *year, *hour, *min, *sec;
  if (form == DateForm::Asctime) {
    month = field(&cursor, ' ');
    if (!month) return false;
    // Extra spaces before a one-digit day are passed over here. The round trip then requires
    // exactly the padding that formatDate writes.
    while (*cursor == ' ')
      ++cursor;
    day = field(&cursor, ' ');
    hour = day ? field(&cursor, ':') : nullptr;
    min = hour ? field(&cursor, ':') : nullptr;
    sec = min ? field(&cursor, ' ') : nullptr;
    // In asctime the year is the rest of the text. In the other forms the trailing "GMT" is not
    // checked here; the round trip enforces it.
    year = cursor;
  } else {
    const char sep = form == DateForm::Rfc850 ? '-' : ' ';
    day = field(&cursor, sep);
    month = day ? field(&cursor, sep) : nullptr;
    year = month ? field(&cursor, ' ') : nullptr;
    hour = year ? field(&cursor, ':') : nullptr;
    min = hour ? field(&cursor, ':') : nullptr;
    sec = min ? field(&cursor, ' ') : nullptr;
  }
  if (!sec) return false;

  unsigned y, d, h, m, s;
  if (!wholeUnsigned(year, &y) || !wholeUnsigned(day, &d) || !wholeUnsigned(hour, &h) ||
      !wholeUnsigned(min, &m) || !wholeUnsigned(sec, &s))
    return false;
  // A two-digit year is read as 19xx, so "94" becomes 1994.
  if (y < 100) y += 1900;
  int mon = 0;
  while (mon < 12 && strcmp(month, kMonths[mon]) != 0)
    ++mon;
  if (mon == 12) return false;
  // Days past the end of a month, and day 0, are left to tryMakeTime and the round trip.
  if (y > 1000000 || d > 31 || h > 23 || m > 59 || s > 60) return false;

  int64_t t;
  if (!plat::tryMakeTime(&t, static_cast<int>(y), mon + 1, static_cast<int>(d), static_cast<int>(h),
                         static_cast<int>(m), static_cast<int>(s)))
    return false;
  plat::DString again;
  formatDate(again, t, form);
  // "Mon, 06 Nov 1994 08:49:37 GMT" fails at this point, because that date is a Sunday.
  if (strcmp(again.c_str(), text) != 0) return false;
  *out = t;
  return true;
}

}  // namespace http
