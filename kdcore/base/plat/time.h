// Wall-clock and monotonic time, calendar arithmetic and ISO-8601 text.
//
// Wall-clock time is a signed 64-bit count of 100-ns ticks since 1601-01-01 00:00:00 UTC in the
// proleptic Gregorian calendar. The monotonic clock counts in the same unit from its first
// reading in the process and does not advance while the machine is suspended.
//
// Broken-down time is the C library's tm record (tm_year counts from 1900, tm_mon from 0),
// with tm_gmtoff and tm_zone filled.

#pragma once

#include <climits>
#include <cstdint>
#include <ctime>

namespace plat {

class DString;

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kSecondsTo1970 = 11'644'473'600;
// Seconds in 400 Gregorian years (146,097 days).
constexpr int64_t kSecondsPer400Years = 12'622'780'800;

// Ticks as whole milliseconds for a wait, rounded up so the wait never ends short: 0 for none
// or less, at most INT_MAX.
constexpr int ticksToWaitMs(int64_t ticks) {
  if (ticks <= 0) return 0;
  const int64_t ms = ticks / kTicksPerMs + (ticks % kTicksPerMs != 0);
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A time in seconds (a setting, a server's answer) as milliseconds for a timer: 0 for none or
// less, at most INT_MAX.
constexpr int secondsToMs(int64_t seconds) {
  if (seconds <= 0) return 0;
  return seconds > INT_MAX / 1000 ? INT_MAX : static_cast<int>(seconds * 1000);
}

// --- clocks -----------------------------------------------------------------------------------

// The current UTC time.
int64_t getSystemTime();

// Monotonic ticks since the first reading in the process. When passed is given it is set to
// true exactly when deadline is 0 or more and lies before the returned time. No allocation.
int64_t monotonicNow(int64_t deadline = -1, bool* passed = nullptr);

// Milliseconds of the system's monotonic clock, from an arbitrary origin. Never the test clock
// (ManualClock): for time-outs of waits on the operating system.
int64_t monotonicMs();

// A reading of the system's monotonic counter (nanoseconds here) converted to ticks; negative
// counts are taken as 0.
int64_t perfCountToTicks(int64_t count);

// Sleeps until the monotonic clock has advanced by ms milliseconds, however often the sleep
// itself wakes early. Nothing for ms of 0 or less.
void sleepMs(int ms);

// Seconds since 1970 as ticks, saturating at the int64 range.
int64_t unixToTicks(int64_t seconds);

// --- calendar ---------------------------------------------------------------------------------

bool isLeapYear(int year);
// 0-based day within the year; month 1-12.
int dayOfYear(int year, int month, int day);
// Month 1-12, day within the month, hour 0-23, minute 0-59, second 0-60.
bool isValidDateTime(int year, int month, int day, int hour, int min, int sec);
// Ticks of a UTC date-time (month 1-12); false when the fields are invalid, the year lies
// outside -1,000,000 .. 1,000,000 or the result does not fit in 64 bits.
bool tryMakeTime(int64_t* out, int year, int month, int day, int hour, int min, int sec);
// The same; throws plat::Exception "invalid date (...)".
int64_t makeTime(int year, int month, int day, int hour, int min, int sec);

// UTC broken-down time of t (isdst 0, gmtoff 0, zone "UTC").
void gmTime(tm& out, int64_t t);
// Local broken-down time of t, clamped to the years 1601 to 10000.
void localTime(tm& out, int64_t t);
// makeTime of the fields taken as UTC (throws as makeTime does).
int64_t tmToTicks(const tm& t);
// Seconds since 1601 of the fields taken as UTC, for any int year.
int64_t tmToSeconds(const tm& t);

// --- ISO-8601 and build-date text ----------------------------------------------------------------

// "YYYY-MM-DDThh:mm:ss[.f{1,12}][Z|(+|-)hh[[:]mm]]" with a year of 1 to 9999; no offset means
// UTC. The offset's hours must be 00-23 and its minutes 00-59; "-00" is refused.
bool tryParseIsoTime(int64_t* out, const char* text);
// The same; throws plat::Exception "invalid date (...)".
int64_t parseIsoTime(const char* text);
// "P[nD][T[nH][nM][n[.f{1,12}]S]]", each number a signed int; false when malformed or when the
// sum does not fit in 64 bits.
bool tryParseIsoDuration(int64_t* out, const char* text);
// The compiler's build-date text, such as "Mar  5 2024".
bool parseBuildDate(int* year, int* month, int* day, const char* text);

// --- seams for the localisation library -----------------------------------------------------
//
// The localisation library owns the time zone and the locale-aware strftime-style formatter and
// installs them here. Until it does, local time comes from the C library's zone (TZ or
// /etc/localtime, read once) and formatting uses the C library's strftime in the "C" locale.

// Fills the local calendar fields, tm_wday, tm_isdst and tm_zone for a time in seconds since
// 1970; false when the zone cannot convert it.
using TimeZoneToLocalFn = bool (*)(int64_t unixSeconds, tm& local);
// Appends the strftime-style text; false on an unknown directive or a value out of range.
using FormatTmFn = bool (*)(DString& out, const char* format, const tm& time);

// Null restores the default.
void setTimeZoneToLocal(TimeZoneToLocalFn fn);
void setFormatTm(FormatTmFn fn);

}  // namespace plat
