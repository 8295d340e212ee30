/*
 * Checks the date, time and number formatters in the "C" OS locale and in en, de and fr, each set
 * with a LocaleSetter. It also checks formatTm's strftime directives, the cases formatTm refuses,
 * and the process time zone. march5 sets every tm field by hand, including weekday, day of year,
 * offset and zone name, so each directive has the field it reads. The fixture selects "en", which
 * outside setters leaves the thread's OS locale at "C".
 */
#include <loc/LocaleData.h>
#include <loc/LocaleSetter.h>
#include <loc/TimeZone.h>

#include "LocTestUtil.h"

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <string>

namespace loc {
namespace {

// Tuesday 5 March 2024, 09:05:07, Central European Time.
tm march5(int hour = 9, int min = 5, int sec = 7) {
  // tm_year counts years from 1900 and tm_mon counts months from 0; the %Y and %m expectations
  // below depend on this.
  tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_wday = 2;
  t.tm_yday = 64;
  // %z prints the 3600-second offset as "+0100", and %Z prints tm_zone as it is.
  t.tm_gmtoff = 3600;
  t.tm_zone = "CET";
  return t;
}

// ok receives formatTm's result. A buffer left null becomes "", so failed cases can still compare
// the text written before the failure.
std::string fmtTm(const char* format, const tm& t, bool* ok = nullptr) {
  plat::DString out;
  const bool r = formatTm(out, format, t);
  if (ok) *ok = r;
  return out.c_str() ? out.c_str() : "";
}

// The buffer starts with "<" and the text after it is returned, which shows that formatDateTime
// appends instead of replacing.
std::string dateTime(int dateStyle, int timeStyle, const tm& t) {
  plat::DString out("<");
  EXPECT_TRUE(formatDateTime(out, dateStyle, timeStyle, t));
  return out.c_str() + 1;
}

class LocaleDataTest : public ::testing::Test {
 protected:
  void SetUp() override { test::useLocale("en"); }
};

TEST_F(LocaleDataTest, FixedFormsUnderC) {
  // With the thread in "C", dates use fixed numeric and English forms. The "dddd d" pattern gives
  // the long form and "d/M" gives the short form. Only longDatePattern throws.
  ASSERT_TRUE(currentOsLocale().isC());
  plat::DString out;
  formatDate(out, false, march5());
  out.append("|");
  formatDate(out, true, march5());
  out.append("|");
  formatTime(out, false, march5());
  out.append("|");
  formatTime(out, true, march5());
  out.append("|");
  formatDatePattern(out, "dddd d", march5());
  out.append("|");
  formatDatePattern(out, "d/M", march5());
  EXPECT_STREQ(out.c_str(), "2024-03-05|Mar 5, 2024|09:05|09:05:07|Mar 5, 2024|2024-03-05");
  EXPECT_THROW(longDatePattern(), plat::Exception);
}

TEST_F(LocaleDataTest, StrftimeDirectives) {
  struct Case {
    const char* format;
    std::string expected;
  };
  // In "C", %c and "%x %X" both give the numeric date followed by the time with seconds.
  const Case cases[] = {
      {"%a %A %b %B", "Tue Tuesday Mar March"},
      {"%d|%e|%F|%H|%I|%j|%m|%M|%S", "05| 5|2024-03-05|09|09|065|03|05|07"},
      {"%p %w %Y %y %Z %z %%", "AM 2 2024 24 CET +0100 %"},
      {"%c", "2024-03-05 09:05:07"},
      {"%x %X", "2024-03-05 09:05:07"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    bool ok;
    EXPECT_EQ(fmtTm(c.format, march5(), &ok), c.expected) << c.format;
    EXPECT_TRUE(ok) << c.format;
  }

  tm t = march5(0, 30);
  EXPECT_EQ(fmtTm("%I %p", t), "12 AM");
  t = march5(12, 30);
  EXPECT_EQ(fmtTm("%I %p", t), "12 PM");
  // An offset of -(5*3600 + 30*60) = -19800 seconds prints as "-0530".
  t.tm_gmtoff = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(fmtTm("%z", t), "-0530");
  // 1 January 2022 was a Saturday.
  tm jan1{};
  jan1.tm_year = 122;
  jan1.tm_mday = 1;
  jan1.tm_wday = 6;
  jan1.tm_zone = "UTC";
  // %U counts weeks from the first Sunday and %W from the first Monday. With yday 0 and wday 6,
  // both give (0+7-6)/7 and (0+7-5)/7, which round down to 00. With yday 2 and wday 1, both give
  // 1.
  EXPECT_EQ(fmtTm("%U %W", jan1), "00 00");
  jan1.tm_yday = 2;  // Monday the 3rd
  jan1.tm_wday = 1;
  EXPECT_EQ(fmtTm("%U %W", jan1), "01 01");
}

TEST_F(LocaleDataTest, StrftimeRefusesWhatItCannotShow) {
  struct Case {
    const char* format;
    tm time;
    const char* partial;
  };
  // Each case breaks one field or uses a bad directive. formatTm returns false and keeps the text
  // written before the failing directive.
  tm badMonth = march5();
  badMonth.tm_mon = 12;
  tm badDay = march5();
  badDay.tm_wday = 7;
  tm noZone = march5();
  noZone.tm_zone = nullptr;
  tm hugeYear = march5();
  // Adding 1900 to this tm_year would go past the range of int, so %Y is refused.
  hugeYear.tm_year = INT32_MAX - 1000;
  const Case cases[] = {
      {"x %b", badMonth, "x "},  {"%A", badDay, ""},   {"a%Z", noZone, "a"},
      {"%z", noZone, ""},        {"%Y", hugeYear, ""}, {"%d %q", march5(), "05 "},
      {"%d %", march5(), "05 "},
  };
  for (const Case& c : cases) {
    bool ok = true;
    EXPECT_EQ(fmtTm(c.format, c.time, &ok), c.partial) << c.format;
    EXPECT_FALSE(ok) << c.format;
  }
  // The platform's formatter shows the failure.
  plat::DString out;
  // DString::formatTime puts "<date error>" in the buffer and returns false.
  EXPECT_FALSE(out.formatTime("%b", badMonth));
  EXPECT_STREQ(out.c_str(), "<date error>");
}

TEST_F(LocaleDataTest, DatesAndTimesInTheLocale) {
  struct Case {
    const char* locale;
    const char* shortDate;
    const char* longDate;
    const char* time;
    const char* longPattern;
    const char* names;
  };
  const Case cases[] = {
      {"en", "3/5/2024", "Tuesday, March 5, 2024",
       "9:05:07\xe2\x80\xaf"
       "AM",
       "dddd, MMMM d, yyyy", "Tuesday Tue March Mar AM"},
      {"de", "05.03.2024", "Dienstag, 5. M\xc3\xa4rz 2024", "09:05:07", "dddd, d. MMMM yyyy",
       "Dienstag Di M\xc3\xa4rz M\xc3\xa4r AM"},
      {"fr", "05/03/2024", "mardi 5 mars 2024", "09:05:07", "dddd d MMMM yyyy",
       "mardi mar. mars mars AM"},
  };
  for (const Case& c : cases) {
    // Each iteration's setter ends with the iteration, and the thread goes back to "C".
    LocaleSetter setter(c.locale);
    plat::DString out;
    formatDate(out, false, march5());
    EXPECT_STREQ(out.c_str(), c.shortDate) << c.locale;
    out.clear();
    formatDate(out, true, march5());
    EXPECT_STREQ(out.c_str(), c.longDate) << c.locale;
    out.clear();
    formatTime(out, true, march5());
    EXPECT_STREQ(out.c_str(), c.time) << c.locale;
    EXPECT_STREQ(longDatePattern().c_str(), c.longPattern) << c.locale;
    // %p is "AM" in all three locales because the time is 09:05.
    EXPECT_EQ(fmtTm("%A %a %B %b %p", march5()), c.names) << c.locale;
  }
}

// The first argument is the date style and the second the time style, with 3 meaning that part is
// left out. Date 0 is numeric, 1 has the weekday and a short month, and 2 has the full month. Time
// 0 is hours and minutes, 1 adds seconds, and 2 adds seconds and the zone.
TEST_F(LocaleDataTest, DateTimeCombinations) {
  tm t = march5();
  t.tm_zone = "CET";
  {
    LocaleSetter en("en");
    EXPECT_EQ(dateTime(0, 3, t), "3/5/2024");
    EXPECT_EQ(dateTime(1, 3, t), "Tuesday, Mar 5, 2024");
    EXPECT_EQ(dateTime(2, 0, t),
              "Tuesday, March 5, 2024, 9:05\xe2\x80\xaf"
              "AM");
    EXPECT_EQ(dateTime(3, 2, t),
              "9:05:07\xe2\x80\xaf"
              "AM CET");
  }
  {
    LocaleSetter de("de");
    // German abbreviates only the longer month names.
    EXPECT_EQ(dateTime(1, 1, t), "Dienstag, 5. M\xc3\xa4rz 2024, 09:05:07");
    t.tm_mon = 9;
    // The weekday follows from year, month and day: it comes out as Saturday although tm_wday
    // still says Tuesday.
    EXPECT_EQ(dateTime(1, 3, t), "Samstag, 5. Okt. 2024");
    // The month is set back so the "C" checks below format the original time.
    t.tm_mon = 2;
  }
  // Under "C" every part still comes out.
  LocaleSetter c("C");
  EXPECT_EQ(dateTime(0, 0, t), "2024-03-05, 09:05");
  EXPECT_EQ(dateTime(1, 3, t), "Mar 5, 2024");
  EXPECT_EQ(dateTime(3, 2, t), "09:05:07 CET");
  plat::DString out("unchanged");
  // Leaving out both parts, or styles out of range, returns false and leaves the buffer as it was.
  EXPECT_FALSE(formatDateTime(out, 3, 3, t));
  EXPECT_FALSE(formatDateTime(out, 7, 4, t));
  EXPECT_STREQ(out.c_str(), "unchanged");
}

// Grouping and decimal separators follow each locale, and "C" has no grouping at all.
TEST_F(LocaleDataTest, NumbersInTheLocaleAndInC) {
  struct Case {
    const char* locale;
    const char* integer;
    const char* negative;
    const char* decimal;
  };
  const Case cases[] = {
      {"en", "1,234,567", "-1,234", "2.5"},
      {"de", "1.234.567", "-1.234", "2,5"},
      {"fr",
       "1\xe2\x80\xaf"
       "234\xe2\x80\xaf"
       "567",
       "-1\xe2\x80\xaf"
       "234",
       "2,5"},
      {"C", "1234567", "-1234", "2.5"},
  };
  for (const Case& c : cases) {
    LocaleSetter setter(c.locale);
    EXPECT_EQ(formatInt(1234567), c.integer) << c.locale;
    EXPECT_EQ(formatInt(-1234), c.negative) << c.locale;
    EXPECT_EQ(formatDouble(2.5, 1), c.decimal) << c.locale;
  }
  LocaleSetter de("de");
  // The second argument is the number of decimals: 0 rounds 2.25 to "2". -1 takes the locale's
  // default, which is three digits under de and the "%f" form with six digits under "C".
  EXPECT_EQ(formatDouble(2.25, 0), "2");
  EXPECT_EQ(formatDouble(1234.5, 2), "1.234,50");
  EXPECT_EQ(formatDouble(1234.5678, -1), "1.234,568");     // the locale's default digits
  // 1e300 with one decimal gives more than 300 characters.
  EXPECT_EQ(formatDouble(1e300, 1).length() > 300, true);  // too long for the locale: C text
  // localise turns C-form text into the locale's form with the given decimals. Under "C" the text
  // stays null.
  LocalNumber n;
  n.decimals = 1;
  n.localise("3.5");
  EXPECT_EQ(n.text, "3,5");
  LocaleSetter c("C");
  EXPECT_EQ(formatDouble(1234.5678, -1), "1234.567800");
  LocalNumber none;
  none.localise("3.5");
  EXPECT_TRUE(none.text.isNull());
}

TEST_F(LocaleDataTest, TheProcessZoneGivesLocalTime) {
  // These expectations need the test process to run in a Central European zone.
  const TimeZone& zone = TimeZone::process();
  EXPECT_FALSE(zone.invalid());
  EXPECT_STREQ(zone.standardName(), "CET");
  EXPECT_STREQ(zone.daylightName(), "CEST");

  // 2024-07-01T12:00:00Z is 14:00 summer time in Berlin; 2024-01-01T12:00:00Z 13:00 winter time.
  tm local;
  // The hours follow from the zone's offsets: 7200 seconds with DST in summer and 3600 seconds in
  // winter.
  plat::localTime(local, plat::makeTime(2024, 7, 1, 12, 0, 0));
  EXPECT_EQ(local.tm_hour, 14);
  EXPECT_EQ(local.tm_isdst, 1);
  EXPECT_EQ(local.tm_gmtoff, 7200);
  EXPECT_STREQ(local.tm_zone, "CEST");
  plat::localTime(local, plat::makeTime(2024, 1, 1, 12, 0, 0));
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_isdst, 0);
  EXPECT_STREQ(local.tm_zone, "CET");

  // The platform's formatter uses the thread's locale.
  plat::DString out;
  {
    LocaleSetter de("de");
    out.formatTime("%A %d. %B %H:%M %Z", local);
  }
  // The text formatted inside the setter keeps its German words after the setter has ended.
  EXPECT_STREQ(out.c_str(), "Montag 01. Januar 13:00 CET");
}

}  // namespace
}  // namespace loc
