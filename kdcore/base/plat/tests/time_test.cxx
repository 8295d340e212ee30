/*
 * Tests the time library, which counts 100-nanosecond ticks from 1601-01-01T00:00Z in an int64,
 * 10^7 per second as the formatting checks show. It covers building and checking calendar dates,
 * breaking ticks into UTC or local tm fields, ISO and strftime-style formatting into DString,
 * parsing ISO date-times, ISO durations and build dates, and the system, monotonic and manual
 * clocks. Random breakdowns and parses are compared against Python's datetime. Tests that swap
 * process-wide hooks or TZ put the default back before they end, and a ManualClock drives
 * monotonicNow and sleepMs while it exists.
 */
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/ManualClock.h>
#include <plat/time.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

// Ticks from 1601 to 1970: 134774 days of 86400 seconds give 11644473600 seconds, times 10^7.
constexpr int64_t k1970 = 116'444'736'000'000'000;

std::string isoUtc(int64_t t, bool withMillis = true) {
  DString d;
  d.formatIsoUtc(t, withMillis);
  return d.c_str();
}

// --- calendar ------------------------------------------------------------------------------------

TEST(TimeTest, MakeTime) {
  EXPECT_EQ(makeTime(1601, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(makeTime(1970, 1, 1, 0, 0, 0), k1970);
  EXPECT_EQ(makeTime(1600, 12, 31, 23, 59, 59), -kTicksPerSecond);
  // A leap second is the next minute.
  EXPECT_EQ(makeTime(2016, 12, 31, 23, 59, 60), makeTime(2017, 1, 1, 0, 0, 0));
  try {
    makeTime(2023, 2, 29, 1, 2, 3);
    FAIL();
  } catch (const Exception& e) {
    // On failure makeTime throws an Exception whose text echoes the fields, zero-padded.
    EXPECT_STREQ(e.str(), "invalid date (2023-02-29T01:02:03)");
  }

  // INT64_MAX ticks is 30828-09-14T02:48:05.4775807, so second 5 fits and 6 does not. INT64_MIN
  // falls inside second 54 of -27627-04-19, so 55 is the first whole second in range.
  struct {
    int y, mo, d, h, mi, s;
    bool ok;
  } cases[] = {
      {2023, 2, 29, 0, 0, 0, false},
      {2024, 2, 29, 0, 0, 0, true},
      {1900, 2, 29, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, true},
      {2024, 4, 31, 0, 0, 0, false},
      {2024, 12, 31, 0, 0, 0, true},
      {2024, 0, 1, 0, 0, 0, false},
      {2024, 13, 1, 0, 0, 0, false},
      {2024, 1, 0, 0, 0, 0, false},
      {2024, 1, 1, 24, 0, 0, false},
      {2024, 1, 1, 0, 60, 0, false},
      {2024, 1, 1, 0, 0, 61, false},
      {2024, 1, 1, -1, 0, 0, false},
      {-400, 2, 29, 0, 0, 0, true},
      // The int64 range ends at 30828-09-14T02:48:05.4775807.
      {30828, 9, 14, 2, 48, 5, true},
      {30828, 9, 14, 2, 48, 6, false},
      {-27627, 4, 19, 21, 11, 54, false},
      {-27627, 4, 19, 21, 11, 55, true},
      {1'000'001, 1, 1, 0, 0, 0, false},
      {-1'000'001, 1, 1, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    int64_t t;
    EXPECT_EQ(tryMakeTime(&t, c.y, c.mo, c.d, c.h, c.mi, c.s), c.ok)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    // isValidDateTime checks only the calendar fields, so the cases that fail only by overflowing
    // int64 count as valid there.
    EXPECT_EQ(isValidDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.ok || c.y > 30000 || c.y < -27000);
  }
}

TEST(TimeTest, LeapYearsAndDayOfYear) {
  // Zero and negative years follow the same Gregorian rule, so 0, -4 and -400 are leap years and
  // -100 is not.
  for (int y : {1600, 2000, 2024, 4, 0, -4, -400})
    EXPECT_TRUE(isLeapYear(y)) << y;
  for (int y : {1700, 1800, 1900, 2100, 2023, 1, -1, -100})
    EXPECT_FALSE(isLeapYear(y)) << y;

  // dayOfYear counts from 0, so March 1 is 59, or 60 in a leap year.
  EXPECT_EQ(dayOfYear(2024, 1, 1), 0);
  EXPECT_EQ(dayOfYear(2023, 3, 1), 59);
  EXPECT_EQ(dayOfYear(2024, 3, 1), 60);
  EXPECT_EQ(dayOfYear(2023, 12, 31), 364);
  EXPECT_EQ(dayOfYear(2024, 12, 31), 365);
  EXPECT_EQ(dayOfYear(1900, 12, 31), 364);
  EXPECT_EQ(dayOfYear(2000, 12, 31), 365);
}

TEST(TimeTest, GmTime) {
  tm t;
  gmTime(t, 0);
  EXPECT_EQ(t.tm_year, 1601 - 1900);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_wday, 1);  // Monday
  EXPECT_EQ(t.tm_yday, 0);
  EXPECT_EQ(t.tm_isdst, 0);
  EXPECT_EQ(t.tm_gmtoff, 0);
  EXPECT_STREQ(t.tm_zone, "UTC");

  // Milliseconds are cut, not rounded, so .4775807 shows as .477. Negative times go toward the
  // earlier instant, so -1 is the last millisecond of 1600.
  EXPECT_EQ(isoUtc(INT64_MAX), "30828-09-14T02:48:05.477Z");
  EXPECT_EQ(isoUtc(INT64_MIN), "-27627-04-19T21:11:54.522Z");
  EXPECT_EQ(isoUtc(-1), "1600-12-31T23:59:59.999Z");
}

TEST(TimeTest, TmRoundTrips) {
  tm t;
  const int64_t x = makeTime(2024, 3, 1, 13, 14, 15);
  gmTime(t, x);
  EXPECT_EQ(tmToTicks(t), x);
  EXPECT_EQ(tmToSeconds(t), x / kTicksPerSecond);
  // tmToSeconds works for any int year, tmToTicks saturates and fails.
  t.tm_year += 400 * 1000;
  EXPECT_EQ(tmToSeconds(t), x / kTicksPerSecond + 1000 * kSecondsPer400Years);
  t.tm_year = INT_MAX - 100;
  EXPECT_THROW(tmToTicks(t), Exception);
  t.tm_year = -2000;
  EXPECT_EQ(tmToSeconds(t), makeTime(-100, 3, 1, 13, 14, 15) / kTicksPerSecond);
}

TEST(TimeTest, UnixToTicks) {
  EXPECT_EQ(unixToTicks(0), k1970);
  EXPECT_EQ(unixToTicks(-kSecondsTo1970), 0);
  EXPECT_EQ(unixToTicks(INT64_MAX), INT64_MAX);
  // The largest Unix seconds that fit as ticks still overflow once the 1970 offset is added, so
  // the result saturates.
  EXPECT_EQ(unixToTicks(INT64_MAX / 10'000'000), INT64_MAX);
  // INT64_MIN / 10^7 is about -922337203685.48 seconds from 1601, so -922337203685 seconds still
  // fits and one second less saturates to INT64_MIN.
  EXPECT_EQ(unixToTicks(-922'337'203'685 - kSecondsTo1970), -922'337'203'685 * kTicksPerSecond);
  EXPECT_EQ(unixToTicks(-922'337'203'686 - kSecondsTo1970), INT64_MIN);
  EXPECT_EQ(unixToTicks(INT64_MIN), INT64_MIN);
}

// Waits never end short, and nothing overflows an int timer.
TEST(TimeTest, WaitAndTimerMilliseconds) {
  // Waits round up to whole milliseconds, so one tick waits 1 ms and kTicksPerMs + 1 waits 2. Zero
  // and negative give 0, and anything past INT_MAX ms clamps.
  const struct {
    int64_t ticks;
    int ms;
  } waits[] = {{INT64_MIN, 0},
               {-1, 0},
               {0, 0},
               {1, 1},
               {kTicksPerMs, 1},
               {kTicksPerMs + 1, 2},
               {int64_t(INT_MAX) * kTicksPerMs, INT_MAX},
               {INT64_MAX, INT_MAX}};
  for (const auto& w : waits)
    EXPECT_EQ(ticksToWaitMs(w.ticks), w.ms) << w.ticks;

  // INT_MAX / 1000 is 2147483 seconds, or 2147483000 ms. One second more would exceed INT_MAX, so
  // it clamps.
  const struct {
    int64_t seconds;
    int ms;
  } timers[] = {{INT64_MIN, 0},
                {-1, 0},
                {0, 0},
                {1, 1000},
                {INT_MAX / 1000, INT_MAX / 1000 * 1000},
                {INT_MAX / 1000 + 1, INT_MAX},
                {INT64_MAX, INT_MAX}};
  for (const auto& t : timers)
    EXPECT_EQ(secondsToMs(t.seconds), t.ms) << t.seconds;
}

// Broken-down UTC time, weekday, day of year and the ISO text against Python's datetime.
TEST(TimeTest, GmTimeAgreesWithPython) {
  // Python's datetime spans years 1 to 9999 in microseconds, so hi is the last microsecond of
  // 9999, ten ticks before the next second.
  const int64_t lo = makeTime(1, 1, 1, 0, 0, 0);
  const int64_t hi = makeTime(9999, 12, 31, 23, 59, 59) + kTicksPerSecond - 10;
  std::vector<int64_t> times = {lo, hi, 0, -10, 10, k1970};
  for (int y : {1, 4, 100, 400, 1600, 1601, 1700, 1900, 1999, 2000, 2023, 2024, 2100, 9996, 9999}) {
    // md packs the month in the high byte and the day in the low one, so 0x021c is February 28 and
    // 0x0c1f is December 31.
    for (int md : {0x0101, 0x021c, 0x0301, 0x0c1f}) {
      const int64_t day = makeTime(y, md >> 8, md & 0xff, 0, 0, 0);
      // Each day's start, the tick ten before it and its last microsecond probe month and year
      // boundaries.
      times.insert(times.end(), {day, day - 10, day + kTicksPerDay - 10});
    }
    if (isLeapYear(y)) times.push_back(makeTime(y, 2, 29, 12, 0, 0));
  }
  std::mt19937_64 rng(42);
  for (int i = 0; i < 5000; ++i)
    times.push_back(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo)) / 10 * 10);

  // Drops probes that fell outside Python's range, such as ten ticks before year 1.
  std::erase_if(times, [&](int64_t t) { return t < lo || t > hi; });
  std::vector<std::string> input;
  for (int64_t t : times)
    input.push_back(std::to_string(t));
  // isoweekday() % 7 maps Sunday to 0 like tm_wday, tm_yday - 1 counts from 0, and microsecond //
  // 1000 cuts milliseconds the same way formatIsoUtc does.
  const std::vector<std::string> expected = test::runPython(
      "import sys\n"
      "from datetime import datetime, timedelta\n"
      "base = datetime(1601, 1, 1)\n"
      "for line in sys.stdin.read().split()[:]:\n"
      "    d = base + timedelta(microseconds=int(line) // 10)\n"
      "    print('%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %d %d' % (d.year, d.month, d.day, d.hour,\n"
      "          d.minute, d.second, d.microsecond // 1000, d.isoweekday() % 7,\n"
      "          d.timetuple().tm_yday - 1))\n",
      input);
  for (size_t i = 0; i < expected.size(); ++i) {
    tm t;
    gmTime(t, times[i]);
    const std::string got =
        isoUtc(times[i]) + " " + std::to_string(t.tm_wday) + " " + std::to_string(t.tm_yday);
    EXPECT_EQ(got, expected[i]) << times[i];
  }
}

// --- formatting ----------------------------------------------------------------------------------

TEST(TimeTest, FormatIso) {
  EXPECT_EQ(isoUtc(k1970), "1970-01-01T00:00:00.000Z");
  // 12345678 ticks is 1.2345678 seconds. Without milliseconds the fraction is dropped; with them
  // it is cut to .234.
  EXPECT_EQ(isoUtc(k1970 + 12'345'678, false), "1970-01-01T00:00:01Z");
  EXPECT_EQ(isoUtc(k1970 + 12'345'678), "1970-01-01T00:00:01.234Z");

  // Appends to what is there.
  DString d("at ");
  tm t;
  gmTime(t, makeTime(2024, 3, 5, 10, 20, 30));
  EXPECT_TRUE(d.formatIso(t, 0, false));
  EXPECT_STREQ(d.c_str(), "at 2024-03-05T10:20:30");

  t.tm_year = INT_MAX - 1000;
  DString e("x ");
  // An out-of-range year fails and appends "<date error>" after the text already there.
  EXPECT_FALSE(e.formatIso(t, 0, true));
  EXPECT_STREQ(e.c_str(), "x <date error>");
}

TEST(TimeTest, FormatTimeInCLocale) {
  tm t;
  gmTime(t, makeTime(2024, 3, 5, 10, 20, 30));
  DString d;
  EXPECT_TRUE(d.formatTime("%a, %d %b %Y %H:%M:%S GMT", t));
  EXPECT_STREQ(d.c_str(), "Tue, 05 Mar 2024 10:20:30 GMT");
  d.clear();
  EXPECT_TRUE(d.formatTime("%A, %d-%b-%y %H:%M:%S GMT", t));
  EXPECT_STREQ(d.c_str(), "Tuesday, 05-Mar-24 10:20:30 GMT");
  d.clear();
  EXPECT_TRUE(d.formatTime("%a %b %e %H:%M:%S %Y", t));
  EXPECT_STREQ(d.c_str(), "Tue Mar  5 10:20:30 2024");
  d.clear();
  EXPECT_TRUE(d.formatTime("", t));
  EXPECT_STREQ(d.c_str() ? d.c_str() : "", "");
  // Longer than any first guess.
  std::string longFormat(3000, 'x');
  longFormat += "%Y";
  d.clear();
  EXPECT_TRUE(d.formatTime(longFormat.c_str(), t));
  // 3000 'x' and the four-digit year give 3004 characters, so the output buffer has to grow.
  EXPECT_EQ(d.length(), 3004);
}

TEST(TimeTest, FormatTimeSeam) {
  // The hook replaces the strftime step. When it fails, its partial text is discarded and "<date
  // error>" follows the earlier text.
  setFormatTm([](DString& out, const char*, const tm&) {
    out.append("partial");
    return false;
  });
  tm t;
  gmTime(t, 0);
  DString d("Date: ");
  EXPECT_FALSE(d.formatTime("%Y", t));
  EXPECT_STREQ(d.c_str(), "Date: <date error>");

  setFormatTm([](DString& out, const char* format, const tm&) {
    out.append("[").append(format).append("]");
    return true;
  });
  d.clear();
  EXPECT_TRUE(d.formatTime("%Y", t));
  EXPECT_STREQ(d.c_str(), "[%Y]");
  setFormatTm(nullptr);
}

// --- local time ----------------------------------------------------------------------------------

class LocalTimeTest : public ::testing::Test {
 protected:
  // tzset makes the C library reread TZ; TearDown unsets it so later tests use the machine's zone.
  void setZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LocalTimeTest, ZoneWithDaylightSaving) {
  // POSIX TZ rule: CET is one hour east of UTC, with CEST from the last Sunday of March to the
  // last Sunday of October at 03:00.
  setZone("CET-1CEST,M3.5.0,M10.5.0/3");
  tm t;
  // Half a second past the hour: the offset stays whole.
  const int64_t summer = makeTime(2024, 7, 1, 12, 0, 0) + 5'000'000;
  localTime(t, summer);
  EXPECT_EQ(t.tm_hour, 14);
  EXPECT_EQ(t.tm_isdst, 1);
  EXPECT_EQ(t.tm_gmtoff, 7200);
  EXPECT_STREQ(t.tm_zone, "CEST");
  EXPECT_EQ(t.tm_yday, dayOfYear(2024, 7, 1));
  DString d;
  EXPECT_TRUE(d.formatIsoLocal(t, summer, true));
  // The half second past the hour carries into the local text as .500, and the +02:00 comes from
  // tm_gmtoff.
  EXPECT_STREQ(d.c_str(), "2024-07-01T14:00:00.500+02:00");

  const int64_t winter = makeTime(2024, 12, 31, 23, 30, 0);
  // 23:30 UTC on December 31 is 00:30 local on 2025-01-01, so year, day of year and weekday
  // (Wednesday) all roll over.
  localTime(t, winter);
  EXPECT_EQ(t.tm_year, 2025 - 1900);
  EXPECT_EQ(t.tm_yday, 0);
  EXPECT_EQ(t.tm_wday, 3);
  EXPECT_EQ(t.tm_isdst, 0);
  EXPECT_EQ(t.tm_gmtoff, 3600);
  EXPECT_STREQ(t.tm_zone, "CET");
}

TEST_F(LocalTimeTest, NegativeOffsetAndClamping) {
  // In a POSIX TZ rule a positive offset is west of UTC, so +3:30 gives -12600 seconds and
  // 10:20:30 UTC reads 06:50:30.
  setZone("XST+3:30");
  tm t;
  const int64_t x = makeTime(2024, 3, 5, 10, 20, 30);
  localTime(t, x);
  EXPECT_EQ(t.tm_gmtoff, -12600);
  DString d;
  d.formatIsoLocal(t, x, false);
  EXPECT_STREQ(d.c_str(), "2024-03-05T06:50:30-03:30");

  setZone("UTC0");
  // Local breakdown clamps: 400 days before tick 0 reads as 1601-01-01, and INT64_MAX reads as
  // 10000-01-01T00:00.
  localTime(t, -kTicksPerDay * 400);
  EXPECT_EQ(t.tm_year, 1601 - 1900);
  EXPECT_EQ(t.tm_yday, 0);
  localTime(t, INT64_MAX);
  EXPECT_EQ(t.tm_year, 10000 - 1900);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 0);
}

TEST_F(LocalTimeTest, ZoneSeam) {
  setTimeZoneToLocal([](int64_t, tm&) { return false; });
  tm t;
  const int64_t x = makeTime(2024, 3, 5, 10, 20, 30);
  localTime(t, x);  // a zone that cannot convert gives UTC
  EXPECT_EQ(t.tm_hour, 10);
  EXPECT_EQ(t.tm_gmtoff, 0);
  EXPECT_STREQ(t.tm_zone, "UTC");

  // The hook only shifts the Unix seconds by 3 h 15 min, yet tm_gmtoff comes out as 11700 seconds,
  // matching that shift.
  setTimeZoneToLocal([](int64_t unixSeconds, tm& local) {
    const time_t s = unixSeconds + 3 * 3600 + 15 * 60;
    gmtime_r(&s, &local);
    local.tm_isdst = 1;
    local.tm_zone = "TST";
    return true;
  });
  localTime(t, x);
  EXPECT_EQ(t.tm_hour, 13);
  EXPECT_EQ(t.tm_min, 35);
  EXPECT_EQ(t.tm_gmtoff, 3 * 3600 + 15 * 60);
  EXPECT_EQ(t.tm_isdst, 1);
  EXPECT_STREQ(t.tm_zone, "TST");
  DString d;
  d.formatIsoLocal(t, x, false);
  EXPECT_STREQ(d.c_str(), "2024-03-05T13:35:30+03:15");
  setTimeZoneToLocal(nullptr);
}

// --- parsing -----------------------------------------------------------------------------------

TEST(TimeTest, ParseIsoTime) {
  // A missing offset means UTC, and any offset is subtracted to get UTC ticks. Fractions are cut
  // to 7 digits, so .999999999999 adds 9999999 ticks. Second 60 rolls into the next minute, and
  // month and day may be one digit.
  const int64_t base = makeTime(2024, 3, 5, 10, 20, 30);
  struct {
    const char* text;
    int64_t ticks;
  } good[] = {
      {"2024-03-05T10:20:30Z", base},
      {"2024-03-05T10:20:30", base},
      {"2024-03-05T11:20:30+01:00", base},
      {"2024-03-05T11:20:30+0100", base},
      {"2024-03-05T11:20:30+01", base},
      {"2024-03-05T09:20:30-01:00", base},
      {"2024-03-05T10:20:30+00:00", base},
      {"2024-03-05T10:20:30.5Z", base + 5'000'000},
      {"2024-03-05T10:20:30.1234567Z", base + 1'234'567},
      {"2024-03-05T10:20:30.999999999999Z", base + 9'999'999},
      {"2024-03-05T10:20:30.000000000001+00:01", base - kTicksPerMinute},
      {"2024-03-05T10:20:30.25-23:59",
       base + 2'500'000 + 23 * kTicksPerHour + 59 * kTicksPerMinute},
      {"2024-03-05T10:20:60Z", base + 30 * kTicksPerSecond},
      {"2024-3-5T10:20:30Z", base},
      {"0001-01-01T00:00:00Z", makeTime(1, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59Z", makeTime(9999, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : good) {
    int64_t t = 0;
    EXPECT_TRUE(tryParseIsoTime(&t, c.text)) << c.text;
    EXPECT_EQ(t, c.ticks) << c.text;
  }

  // These are rejected: a negative zero offset, a lower-case 'T' or 'Z', more than 12 fraction
  // digits, offset hours from 24 or minutes from 60, years outside 1 to 9999, and signs or spaces
  // inside fields. Seconds need exactly two digits.
  const char* bad[] = {
      "",
      "2024-03-05",
      "2024-03-05T10:20",
      "2024-03-05T10:20:3Z",
      "2024-03-05T10:20:300Z",
      "2024-03-05t10:20:30Z",
      "2024-03-05T10:20:30z",
      "2024-03-05T10:20:30Zx",
      "2024-03-05T10:20:30-00:00",
      "2024-03-05T10:20:30-0000",
      "2024-03-05T10:20:30-00",
      "2024-03-05T10:20:30.Z",
      "2024-03-05T10:20:30.1234567890123Z",
      "2024-03-05T10:20:30.5x",
      "2024-03-05T10:20:30+1",
      "2024-03-05T10:20:30+010",
      "2024-03-05T10:20:30+01-00",
      "2024-03-05T10:20:30+01:0",
      "2024-03-05T10:20:30+0a:00",
      "2024-03-05T10:20:30+01:00Z",
      // Offsets out of range.
      "2024-03-05T10:20:30+24:00",
      "2024-03-05T10:20:30+23:60",
      "2024-03-05T10:20:30-99",
      "2024-03-05T10:20:30+0075",
      // Fields.
      "0000-01-01T00:00:00Z",
      "10000-01-01T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T10:60:00Z",
      "2024-03-05T10:20:61Z",
      "+2024-03-05T10:20:30Z",
      " 2024-03-05T10:20:30Z",
      "2024-+3-05T10:20:30Z",
      "2024-03- 5T10:20:30Z",
      "2024-03-05T1 :20:30Z",
      "2024--05T10:20:30Z",
      "-03-05T10:20:30Z",
      "2024-03-05T10:20:30Z ",
      "99999999999999999999-03-05T10:20:30Z",
  };
  for (const char* text : bad) {
    int64_t t;
    EXPECT_FALSE(tryParseIsoTime(&t, text)) << text;
  }

  EXPECT_EQ(parseIsoTime("2024-03-05T10:20:30Z"), base);
  try {
    parseIsoTime("2024-03-05");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.str(), "invalid date (2024-03-05)");
  }
}

// Generated date-times with every offset form, checked against Python's datetime.
TEST(TimeTest, ParseIsoTimeAgreesWithPython) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    const int y = pick(1, 9999), mo = pick(1, 12);
    const int mdays[] = {31, isLeapYear(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    char buf[96];
    int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo,
                     pick(1, mdays[mo - 1]), pick(0, 23), pick(0, 59), pick(0, 59));
    if (rng() % 2) {
      n += snprintf(buf + n, sizeof buf - n, ".");
      for (int d = pick(1, 12); d > 0; --d)
        buf[n++] = static_cast<char>('0' + rng() % 10);
      buf[n] = '\0';
    }
    const int hh = pick(0, 23), mm = pick(0, 59);
    // '-' is used only for a non-zero offset, since "-00:00" is rejected.
    const char sign = (hh || mm) && rng() % 2 ? '-' : '+';
    switch (rng() % 5) {
      case 0:
        break;
      case 1:
        snprintf(buf + n, sizeof buf - n, "Z");
        break;
      case 2:
        // The hour-only form drops the minutes, so its sign falls back to '+' whenever the hour is
        // zero.
        snprintf(buf + n, sizeof buf - n, "%c%02d", hh ? sign : '+', hh);
        break;
      case 3:
        snprintf(buf + n, sizeof buf - n, "%c%02d%02d", sign, hh, mm);
        break;
      case 4:
        snprintf(buf + n, sizeof buf - n, "%c%02d:%02d", sign, hh, mm);
        break;
    }
    texts.push_back(buf);
  }
  // The script cuts the fraction to 7 digits by floor division, then subtracts the offset found by
  // parsing it onto a fixed date.
  const std::vector<std::string> expected = test::runPython(
      "import re, sys\n"
      "from datetime import datetime, timedelta\n"
      "base = datetime(1601, 1, 1)\n"
      "us = timedelta(microseconds=1)\n"
      "for s in sys.stdin.read().split():\n"
      "    m = re.fullmatch(r'(.*T\\d\\d:\\d\\d:\\d\\d)(?:\\.(\\d+))?(Z|[+-].*)?', s)\n"
      "    ticks = (datetime.fromisoformat(m.group(1)) - base) // us * 10\n"
      "    if m.group(2):\n"
      "        ticks += int(m.group(2)) * 10**7 // 10**len(m.group(2))\n"
      "    if m.group(3) and m.group(3) != 'Z':\n"
      "        off = datetime.fromisoformat('2000-01-01T00:00:00' + m.group(3)).utcoffset()\n"
      "        ticks -= off // us * 10\n"
      "    print(ticks)\n",
      texts);
  for (size_t i = 0; i < expected.size(); ++i) {
    int64_t t = 0;
    EXPECT_TRUE(tryParseIsoTime(&t, texts[i].c_str())) << texts[i];
    EXPECT_EQ(std::to_string(t), expected[i]) << texts[i];
  }
}

// Only days, hours, minutes and seconds are taken, in that order, with hours to seconds after 'T'.
// Each count is an int32 with an optional sign; only seconds take a fraction of up to 12 digits,
// and the sign covers it. 10675199 days fits in int64 ticks and 10675200 does not.
TEST(TimeTest, ParseIsoDuration) {
  struct {
    const char* text;
    int64_t ticks;
  } good[] = {
      {"P", 0},
      {"PT", 0},
      {"PT1H30M", 54'000'000'000},
      {"P1DT0.25S", 864'002'500'000},
      {"P1D", kTicksPerDay},
      {"P1DT", kTicksPerDay},
      {"PT-1.5S", -15'000'000},
      {"PT-0.5S", -5'000'000},
      {"PT+2M", 2 * kTicksPerMinute},
      {"P-1DT1H", -kTicksPerDay + kTicksPerHour},
      {"PT1H2M3.000000000001S", kTicksPerHour + 2 * kTicksPerMinute + 3 * kTicksPerSecond},
      {"PT2147483647S", 2147483647 * kTicksPerSecond},
      {"PT-2147483648M", -2147483648 * kTicksPerMinute},
      {"P10675199D", 10675199 * kTicksPerDay},
  };
  for (const auto& c : good) {
    int64_t t = -1;
    EXPECT_TRUE(tryParseIsoDuration(&t, c.text)) << c.text;
    EXPECT_EQ(t, c.ticks) << c.text;
  }
  const char* bad[] = {
      "",
      "1D",
      "p1D",
      "P1M",
      "P1Y",
      "P1W",
      "PT1D",
      "P1H",
      "PT1M1H",
      "PT1H1H",
      "PT1S1M",
      "P1DT1D",
      "PTT",
      "P1",
      "PT1",
      "PD",
      "PTH",
      "PT1.5H",
      "PT1.S",
      "PT.5S",
      "PT1.1234567890123S",
      "PT1H ",
      "P 1D",
      "PT2147483648S",
      "PT-2147483649S",
      "P1DX",
      // Sums that do not fit in 64 bits.
      "P10675200D",
      "PT2147483647H",
      "P-2147483648D",
  };
  for (const char* text : bad) {
    int64_t t;
    EXPECT_FALSE(tryParseIsoDuration(&t, text)) << text;
  }
}

// Reads the __DATE__ form: a three-letter English month with a capital first letter, a
// space-padded day of 1 to 31 and a year of 1 to 9999, with no trailing text.
TEST(TimeTest, ParseBuildDate) {
  int y = 0, m = 0, d = 0;
  EXPECT_TRUE(parseBuildDate(&y, &m, &d, "Mar  5 2024"));
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 3);
  EXPECT_EQ(d, 5);
  EXPECT_TRUE(parseBuildDate(&y, &m, &d, "Dec 31 9999"));
  EXPECT_EQ(m, 12);
  EXPECT_TRUE(parseBuildDate(&y, &m, &d, __DATE__));
  EXPECT_GE(y, 2024);
  for (const char* bad : {"mar  5 2024", "March 5 2024", "Mar 0 2024", "Mar 32 2024", "Mar 5 0",
                          "Mar 5 10000", "Mar 5", "Mar -5 2024", "Mar 5 2024 x", "Mar 5x 2024", ""})
    EXPECT_FALSE(parseBuildDate(&y, &m, &d, bad)) << bad;
}

// --- clocks ------------------------------------------------------------------------------------

TEST(ClockTest, SystemTime) {
  const int64_t now = getSystemTime();
  const int64_t unixNow = unixToTicks(::time(nullptr));
  EXPECT_LE(std::abs(now - unixNow), 2 * kTicksPerSecond);
  // perfCountToTicks takes nanoseconds here: 10^9 gives one second of ticks, 199 truncates to 1
  // tick, and negatives give 0.
  EXPECT_EQ(perfCountToTicks(-5), 0);
  EXPECT_EQ(perfCountToTicks(199), 1);
  EXPECT_EQ(perfCountToTicks(1'000'000'000), kTicksPerSecond);
}

TEST(ClockTest, MonotonicClock) {
  const int64_t a = monotonicNow();
  const int64_t b = monotonicNow();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);

  bool passed = true;
  // passed is set only when the clock is strictly past the deadline; a negative deadline never
  // passes.
  monotonicNow(-1, &passed);
  EXPECT_FALSE(passed);
  monotonicNow(INT64_MAX, &passed);
  EXPECT_FALSE(passed);
}

TEST(ClockTest, ManualClock) {
  const int64_t before = monotonicNow();
  {
    ManualClock clock;
    // A ManualClock starts from the real monotonic reading, so time never goes back when it takes
    // over.
    EXPECT_GE(clock.now(), before);
    clock.set(1000);
    bool passed = true;
    // monotonicNow returns the manual value: at 1000, deadline 999 has passed but 1000 has not.
    EXPECT_EQ(monotonicNow(-1, &passed), 1000);
    EXPECT_FALSE(passed);
    monotonicNow(999, &passed);
    EXPECT_TRUE(passed);
    monotonicNow(1000, &passed);
    EXPECT_FALSE(passed);
    monotonicNow(0, &passed);
    EXPECT_TRUE(passed);

    // A jump far ahead, as a suspended test machine would never produce.
    clock.advance(240 * kTicksPerSecond + 1);
    EXPECT_EQ(monotonicNow(), 1000 + 240 * kTicksPerSecond + 1);
    clock.advanceMs(5);
    EXPECT_EQ(clock.now(), 1000 + 240 * kTicksPerSecond + 1 + 5 * kTicksPerMs);

    // Other threads see it too; nothing waits in sleepMs for 0 or less.
    int64_t seen = 0;
    std::thread([&] {
      seen = monotonicNow();
      sleepMs(0);
      sleepMs(-100);
    }).join();
    EXPECT_EQ(seen, clock.now());
  }
  // Once the manual clock is gone, monotonicNow reads the real clock again, which is still at
  // least before.
  EXPECT_GE(monotonicNow(), before);
}

// The sleep must not end before the clock has advanced by the time asked for, even though each
// real sleep ends long before the (slowly driven) manual clock gets there.
TEST(ClockTest, SleepWaitsForTheClock) {
  ManualClock clock(0);
  std::atomic<bool> done{false};
  std::thread driver([&] {
    while (!done) {
      // The clock gains a quarter millisecond for each half millisecond of real sleep, so reaching
      // 15 ms takes about 60 rounds, roughly 30 ms of real time.
      clock.advance(kTicksPerMs / 4);
      ::usleep(500);
    }
  });
  sleepMs(15);
  const int64_t after = clock.now();
  done = true;
  driver.join();
  // after may exceed 15 ms by whatever the driver added after sleepMs returned, so only the lower
  // bound is checked.
  EXPECT_GE(after, 15 * kTicksPerMs);
}

}  // namespace
}  // namespace plat
