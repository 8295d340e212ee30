/*
 * Converts between the tick count and calendar fields, parses ISO-8601 date-times and durations
 * and the build-date text, and writes times into a DString. All calendar arithmetic passes through
 * a count of days since 1970 (daysFromCivil and civilFromDays), shifted by kDaysTo1970 to the 1601
 * origin of the ticks. tryMakeTime is the single check-and-build step that makeTime, the parsers
 * and localTime's offset all rely on. localTime and formatTime call hooks held in atomics, so they
 * can be installed or reset at any time, and fall back to the sys defaults while a hook is null.
 */
#include <plat/time.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/timeSys.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace plat {

namespace {

// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = kSecondsTo1970 / 86400;
constexpr int kMinYear = -1'000'000;
constexpr int kMaxYear = 1'000'000;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Rounds toward negative infinity, so whole days and seconds of times before the origin come out
// right: floorDiv(-7, 2) gives -3, then -4 because the remainder is nonzero and the signs differ.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Always has the sign of b, so floorMod(-7, 2) = -7 - (-4 * 2) = 1.
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// The month must already be 1-12; it indexes kMonthDays directly.
int monthLength(int year, int month) {
  return month == 2 && isLeapYear(year) ? 29 : kMonthDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts Jan and Feb as the end of the previous year so the leap day falls last. Worked example
  // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, 4*146097+135080 = 719468, minus
  // 719468 gives 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;  // 1-12
  int day;
};

Civil civilFromDays(int64_t z) {
  // Adds back the same offset that daysFromCivil subtracts, then undoes its era, year-of-era and
  // March-based month steps; month <= 2 moves the year forward again.
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// Null means the sys default; atomics let a hook be installed while other threads read it.
std::atomic<TimeZoneToLocalFn> gToLocal{nullptr};
std::atomic<FormatTmFn> gFormatTm{nullptr};

}  // namespace

void setTimeZoneToLocal(TimeZoneToLocalFn fn) {
  gToLocal.store(fn);
}
void setFormatTm(FormatTmFn fn) {
  gFormatTm.store(fn);
}

// --- clocks ---------------------------------------------------------------------------------

int64_t unixToTicks(int64_t seconds) {
  int64_t secs, ticks;
  // kSecondsTo1970 is positive, so only an upward overflow is possible here.
  if (__builtin_add_overflow(seconds, kSecondsTo1970, &secs)) return INT64_MAX;
  if (__builtin_mul_overflow(secs, kTicksPerSecond, &ticks))
    return secs > 0 ? INT64_MAX : INT64_MIN;
  return ticks;
}

// --- calendar -------------------------------------------------------------------------------

bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int dayOfYear(int year, int month, int day) {
  int days = day - 1;
  // The m <= 12 bound keeps kMonthDays in range even for a month above 12. Example:
  // dayOfYear(2024, 3, 1) = 31 + 29 + 0 = 60.
  for (int m = 1; m < month && m <= 12; ++m)
    days += monthLength(year, m);
  return days;
}

bool isValidDateTime(int year, int month, int day, int hour, int min, int sec) {
  // A second of 60 is accepted and simply rolls into the next minute in tryMakeTime.
  return month >= 1 && month <= 12 && day >= 1 && day <= monthLength(year, month) && hour >= 0 &&
         hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 60;
}

bool tryMakeTime(int64_t* out, int year, int month, int day, int hour, int min, int sec) {
  if (!isValidDateTime(year, month, day, hour, min, sec)) return false;
  // Checked after isValidDateTime so monthLength never sees a bad month; the multiplication check
  // below then decides whether a year inside this range still fits in ticks.
  if (year < kMinYear || year > kMaxYear) return false;
  const int64_t days = daysFromCivil(year, month, day) + kDaysTo1970;
  const int64_t secs = days * 86400 + hour * 3600 + min * 60 + sec;
  return !__builtin_mul_overflow(secs, kTicksPerSecond, out);
}

int64_t makeTime(int year, int month, int day, int hour, int min, int sec) {
  int64_t t;
  if (!tryMakeTime(&t, year, month, day, hour, min, sec))
    throw Exception("invalid date (%04d-%02d-%02dT%02d:%02d:%02d)", year, month, day, hour, min,
                    sec);
  return t;
}

void gmTime(tm& out, int64_t t) {
  // floorDiv keeps a negative tick count with a fraction in the earlier second, so secOfDay stays
  // within 0-86399.
  const int64_t secs = floorDiv(t, kTicksPerSecond);
  const int64_t days = floorDiv(secs, 86400);
  const int secOfDay = static_cast<int>(secs - days * 86400);
  const Civil c = civilFromDays(days - kDaysTo1970);
  const int year = static_cast<int>(c.year);  // within about +-30,000 for any int64

  out = tm{};
  out.tm_sec = secOfDay % 60;
  out.tm_min = secOfDay / 60 % 60;
  out.tm_hour = secOfDay / 3600;
  out.tm_mday = c.day;
  out.tm_mon = c.month - 1;
  out.tm_year = year - 1900;
  out.tm_wday = static_cast<int>(floorMod(days + 1, 7));  // 1601-01-01 was a Monday
  out.tm_yday = dayOfYear(year, c.month, c.day);
  out.tm_isdst = 0;
  out.tm_gmtoff = 0;
  out.tm_zone = "UTC";
}

void localTime(tm& out, int64_t t) {
  // Built once on first call; t is clamped to 0 .. kLatest so the zone hook and gmTime only see
  // years 1601 to 10000.
  static const int64_t kLatest = makeTime(10000, 1, 1, 0, 0, 0);
  t = t < 0 ? 0 : t > kLatest ? kLatest : t;
  // The zone works in whole seconds; so does the offset, whatever the fraction of t.
  const int64_t secs = t / kTicksPerSecond;

  tm local{};
  TimeZoneToLocalFn toLocal = gToLocal.load();
  if (!(toLocal ? toLocal : sys::timeZoneToLocal)(secs - kSecondsTo1970, local)) {
    // When the zone cannot convert, the broken-down time falls back to UTC.
    gmTime(local, t);
  }
  out = tm{};
  out.tm_sec = local.tm_sec;
  out.tm_min = local.tm_min;
  out.tm_hour = local.tm_hour;
  out.tm_mday = local.tm_mday;
  out.tm_mon = local.tm_mon;
  out.tm_year = local.tm_year;
  out.tm_wday = local.tm_wday;
  // tm_yday is recomputed rather than taken from the hook, whose contract does not fill it.
  out.tm_yday = dayOfYear(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  out.tm_isdst = local.tm_isdst;
  out.tm_zone = local.tm_zone;
  int64_t localTicks;
  // The offset is the local fields read back as UTC minus the true whole seconds: local 14:00 for
  // 12:00 UTC gives 7200. If the fields do not form a valid time, tm_gmtoff stays 0.
  if (tryMakeTime(&localTicks, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec))
    out.tm_gmtoff = (localTicks - secs * kTicksPerSecond) / kTicksPerSecond;
}

int64_t tmToTicks(const tm& t) {
  // Saturating the year avoids int overflow; makeTime then rejects it as out of range.
  const int year = t.tm_year > INT_MAX - 1900 ? INT_MAX : t.tm_year + 1900;
  return makeTime(year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

int64_t tmToSeconds(const tm& t) {
  // The calendar repeats every 400 years, so only year % 400 goes through makeTime and whole
  // cycles are added afterwards. tm_year -401 gives 1899 plus -1 cycle, which is year 1499.
  const int64_t base =
      makeTime(t.tm_year % 400 + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return base / kTicksPerSecond + static_cast<int64_t>(t.tm_year / 400) * kSecondsPer400Years;
}

// --- ISO-8601 text ------------------------------------------------------------------------------

namespace {

// The value of a field made only of decimal digits (at least one), saturating at INT_MAX;
// -1 for anything else.
int digitsValue(const char* s, const char* end) {
  if (s == end) return -1;
  int64_t v = 0;
  for (; s < end; ++s) {
    if (*s < '0' || *s > '9') return -1;
    v = v * 10 + (*s - '0');
    // Saturation keeps v from overflowing however many digits follow.
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

const char* findAny(const char* s, const char* set) {
  while (*s && !std::strchr(set, *s))
    ++s;
  return s;
}

const char* findChar(const char* s, char c) {
  while (*s && *s != c)
    ++s;
  return s;
}

// Ticks of a fraction of a second given by its 1 to 12 digits.
bool fractionTicks(const char* s, const char* end, int64_t* ticks) {
  const int64_t n = end - s;
  if (n < 1 || n > 12) return false;
  uint64_t v = 0, scale = 1;
  for (; s < end; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    scale *= 10;
  }
  *ticks = static_cast<int64_t>(static_cast<unsigned __int128>(v) * kTicksPerSecond / scale);
  return true;
}

}  // namespace

bool tryParseIsoTime(int64_t* out, const char* text) {
  const char* p = text;
  // Each field runs to its separator, which must be there for every field but the seconds.
  const char* e = findChar(p, '-');
  if (!*e) return false;
  const int year = digitsValue(p, e);
  p = e + 1;
  e = findChar(p, '-');
  if (!*e) return false;
  const int month = digitsValue(p, e);
  p = e + 1;
  e = findChar(p, 'T');
  if (!*e) return false;
  const int day = digitsValue(p, e);
  p = e + 1;
  e = findChar(p, ':');
  // Year, month and day may have any digit count; hour and minute must have exactly two.
  if (!*e || e - p != 2) return false;
  const int hour = digitsValue(p, e);
  p = e + 1;
  e = findChar(p, ':');
  if (!*e || e - p != 2) return false;
  const int min = digitsValue(p, e);
  p = e + 1;
  e = findAny(p, ".Z+-");
  if (e - p != 2) return false;
  const int sec = digitsValue(p, e);

  // digitsValue returns -1 for a non-digit field, caught here; a month or day of 0 is left to
  // tryMakeTime.
  if (year < 1 || year > 9999 || month < 0 || day < 0 || hour < 0 || min < 0 || sec < 0)
    return false;
  int64_t t;
  if (!tryMakeTime(&t, year, month, day, hour, min, sec)) return false;
  *out = t;

  char end = *e;
  p = e + 1;
  if (end == '.') {
    e = findAny(p, "Z+-");
    int64_t fraction;
    if (!fractionTicks(p, e, &fraction)) return false;
    t += fraction;
    *out = t;
    end = *e;
    p = e + 1;
  }
  if (end == '\0') return true;
  // Z must end the text.
  if (end == 'Z') return *p == '\0';

  // An offset: hh, hhmm or hh:mm.
  const int len = static_cast<int>(std::strlen(p));
  int hh, mm = 0;
  if (len == 2) {
    hh = digitsValue(p, p + 2);
  } else if (len == 4) {
    hh = digitsValue(p, p + 2);
    mm = digitsValue(p + 2, p + 4);
  } else if (len == 5 && p[2] == ':') {
    hh = digitsValue(p, p + 2);
    mm = digitsValue(p + 3, p + 5);
  } else {
    return false;
  }
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return false;
  const int64_t offset = hh * kTicksPerHour + mm * kTicksPerMinute;
  if (end == '-' && offset == 0) return false;
  *out = end == '+' ? t - offset : t + offset;
  return true;
}

int64_t parseIsoTime(const char* text) {
  int64_t t;
  if (!tryParseIsoTime(&t, text)) throw Exception("invalid date (%s)", text);
  return t;
}

bool tryParseIsoDuration(int64_t* out, const char* text) {
  *out = 0;
  const char* p = text;
  // "P" alone and designators in any allowed subset are accepted; the result then is 0.
  if (*p++ != 'P') return false;

  int64_t total = 0;
  // Designators in the order they may appear; 'D' only before the 'T'.
  static constexpr char kDesignators[] = "DHMS";
  static constexpr int64_t kUnits[] = {kTicksPerDay, kTicksPerHour, kTicksPerMinute,
                                       kTicksPerSecond};
  int next = 0;  // index of the first designator still allowed
  bool inTime = false;
  while (*p) {
    if (*p == 'T') {
      if (inTime) return false;
      inTime = true;
      next = 1;
      ++p;
      continue;
    }
    // A whole decimal int with an optional sign; the seconds may have 1 to 12 fraction digits.
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* digits = p;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      if (value > static_cast<int64_t>(INT_MAX) + 1) return false;
      ++p;
    }
    if (p == digits || (!negative && value > INT_MAX)) return false;
    int64_t fraction = 0;
    const bool hasFraction = *p == '.';
    if (hasFraction) {
      const char* f = ++p;
      while (*p >= '0' && *p <= '9')
        ++p;
      if (!fractionTicks(f, p, &fraction)) return false;
    }

    // The *p check is needed because strchr would match the terminating NUL of kDesignators.
    const char* d = *p ? std::strchr(kDesignators, *p) : nullptr;
    if (!d) return false;
    const int idx = static_cast<int>(d - kDesignators);
    const bool isDays = idx == 0;
    // next enforces the D, H, M, S order; isDays == inTime refuses D after T and H, M or S before
    // it; a fraction is allowed only on seconds. "PT1D" fails here.
    if (idx < next || isDays == inTime || (hasFraction && idx != 3)) return false;
    next = idx + 1;
    ++p;

    int64_t part;
    if (__builtin_mul_overflow(value, kUnits[idx], &part)) return false;
    part += fraction;  // below one second: cannot overflow after a product that fitted
    if (negative) part = -part;
    if (__builtin_add_overflow(total, part, &total)) return false;
    *out = total;
  }
  return true;
}

bool parseBuildDate(int* year, int* month, int* day, const char* text) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* fields[3][2];
  const char* p = text;
  for (auto& f : fields) {
    while (*p == ' ')
      ++p;
    if (!*p) return false;
    f[0] = p;
    while (*p && *p != ' ')
      ++p;
    f[1] = p;
  }
  while (*p == ' ')
    ++p;
  if (*p) return false;

  int m = 0;
  while (m < 12 &&
         !(fields[0][1] - fields[0][0] == 3 && !std::strncmp(fields[0][0], kMonths[m], 3)))
    ++m;
  const int d = digitsValue(fields[1][0], fields[1][1]);
  const int y = digitsValue(fields[2][0], fields[2][1]);
  // The day is only bounded by 31, not by the month's length.
  if (m == 12 || d < 1 || d > 31 || y < 1 || y > 9999) return false;
  *year = y;
  *month = m + 1;
  *day = d;
  return true;
}

// --- formatting into a DString --------------------------------------------------------------

bool DString::formatIso(const tm& time, int64_t t, bool withMillis) {
  // Guards tm_year + 1900 against int overflow.
  if (time.tm_year > INT_MAX - 1900) {
    append("<date error>");
    return false;
  }
  appendFmt("%04d-%02d-%02dT%02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
            time.tm_hour, time.tm_min, time.tm_sec);
  // floorDiv then floorMod keep milliseconds in 0-999 for times before the origin: t = -1 tick
  // gives -1 ms, then 999.
  if (withMillis) appendFmt(".%03d", static_cast<int>(floorMod(floorDiv(t, kTicksPerMs), 1000)));
  return true;
}

bool DString::formatIsoUtc(int64_t t, bool withMillis) {
  tm time;
  gmTime(time, t);
  if (!formatIso(time, t, withMillis)) return false;
  append("Z");
  return true;
}

bool DString::formatIsoLocal(const tm& local, int64_t t, bool withMillis) {
  if (!formatIso(local, t, withMillis)) return false;
  // The local fields read as UTC seconds minus the true seconds give the zone offset: 7200 is
  // written as "+02:00".
  const int64_t offSecs = tmToSeconds(local) - floorDiv(t, kTicksPerSecond);
  PLAT_ASSERT(offSecs < 365 * 86400 && offSecs > -365 * 86400);
  const int64_t a = offSecs < 0 ? -offSecs : offSecs;
  appendFmt("%c%02d:%02d", offSecs < 0 ? '-' : '+', static_cast<int>(a / 3600),
            static_cast<int>(a % 3600 / 60));
  return true;
}

bool DString::formatTime(const char* format, const tm& time) {
  // The length before formatting is recorded so that everything from there can be replaced by the
  // error marker if the formatter fails.
  const int start = length();
  FormatTmFn fn = gFormatTm.load();
  if ((fn ? fn : sys::formatTm)(*this, format, time)) return true;
  replaceRange(start, length(), "<date error>", -1);
  return false;
}

}  // namespace plat
