/*
 * Tests the localized byte-size, byte-rate, duration and date formatters under en, de, fr and, for
 * some cases, C. Each expectation runs under its own LocaleSetter. The formatter results are
 * checked against tables of expected strings. TearDown fails any test that logged errors. Date
 * inputs come from dayAt, relative to the current local day, and the relative-date test runs once
 * more when midnight passes during the run.
 */
#include <loc/LocaleSetter.h>
#include <loc/TimeString.h>

#include "LocTestUtil.h"

#include <plat/time.h>

#include <gtest/gtest.h>

#include <string>

namespace loc {
namespace {

// Binary units: each step up is a factor of 1024.
constexpr uint64_t kKi = 1024;
constexpr uint64_t kMi = kKi * kKi;
constexpr uint64_t kGi = kMi * kKi;
constexpr uint64_t kTi = kGi * kKi;

class TimeStringTest : public test::LocalizeLogTest {
 protected:
  void SetUp() override {
    LocalizeLogTest::SetUp();
    test::useLocale("en");
  }
  void TearDown() override {
    // Every test must end with no logged errors.
    EXPECT_TRUE(takeErrors().empty());
    LocalizeLogTest::TearDown();
  }
};

TEST_F(TimeStringTest, ByteSizes) {
  struct Case {
    uint64_t size;
    const char* en;
    const char* de;
    const char* fr;
    const char* c;
  };
  // Below 1024 bytes the exact count is shown, with a singular or plural unit word. From 1.0 up to
  // 10 units one decimal is shown, and from 10 units up none. kMi-1 is 1048575 bytes, which is
  // 1023.999 KB; it rounds to 1024 and stays in KB. 5000 TiB stays in TB. Group separators differ:
  // a comma in en, a dot in de, other bytes in fr and none in C.
  const Case cases[] = {
      {0, "0 bytes", "0 Bytes", "0 octet", "0 bytes"},
      {1, "1 byte", "1 Byte", "1 octet", "1 byte"},
      {2, "2 bytes", "2 Bytes", "2 octets", "2 bytes"},
      {1023, "1023 bytes", "1023 Bytes", "1023 octets", "1023 bytes"},
      {1024, "1.0 KB", "1,0 KB", "1,0 Ko", "1.0 KB"},
      {1536, "1.5 KB", "1,5 KB", "1,5 Ko", "1.5 KB"},
      {10240, "10 KB", "10 KB", "10 Ko", "10 KB"},
      {kMi - 1, "1,024 KB", "1.024 KB",
       "1\xe2\x80\xaf"
       "024 Ko",
       "1024 KB"},
      {5 * kMi / 2, "2.5 MB", "2,5 MB", "2,5 Mo", "2.5 MB"},
      {3 * kGi, "3.0 GB", "3,0 GB", "3,0 Go", "3.0 GB"},
      {1536 * kGi, "1.5 TB", "1,5 TB", "1,5 To", "1.5 TB"},
      {5000 * kTi, "5,000 TB", "5.000 TB",
       "5\xe2\x80\xaf"
       "000 To",
       "5000 TB"},
  };
  // Every case is checked under all four locales.
  for (const Case& c : cases) {
    for (auto [locale, expected] : {std::pair{"en", c.en}, std::pair{"de", c.de},
                                    std::pair{"fr", c.fr}, std::pair{"C", c.c}}) {
      LocaleSetter setter(locale);
      EXPECT_EQ(byteSizeString(c.size), expected) << locale << " " << c.size;
    }
  }
}

TEST_F(TimeStringTest, ByteRates) {
  struct Case {
    uint64_t rate;
    const char* en;
    const char* de;
    const char* fr;
  };
  // Rates drop the fraction instead of rounding: 1536 bytes/s gives 1 KB/s, and kMi-1 gives 1023
  // KB/s. GB/s is the largest unit, so kTi shows as 1024 GB/s.
  const Case cases[] = {
      {0, "0 bytes/s", "0 Bytes/s", "0 octet/s"},
      {1, "1 byte/s", "1 Byte/s", "1 octet/s"},
      {1023, "1023 bytes/s", "1023 Bytes/s", "1023 octets/s"},
      {1536, "1 KB/s", "1 KB/s", "1 Ko/s"},
      {kMi - 1, "1023 KB/s", "1023 KB/s", "1023 Ko/s"},
      {3 * kMi, "3 MB/s", "3 MB/s", "3 Mo/s"},
      {kTi, "1024 GB/s", "1024 GB/s", "1024 Go/s"},
  };
  for (const Case& c : cases) {
    for (auto [locale, expected] :
         {std::pair{"en", c.en}, std::pair{"de", c.de}, std::pair{"fr", c.fr}}) {
      LocaleSetter setter(locale);
      EXPECT_EQ(byteRateString(c.rate), expected) << locale << " " << c.rate;
    }
  }
  LocaleSetter c("C");
  EXPECT_EQ(byteRateString(2 * kKi), "2 KB/s");
}

TEST_F(TimeStringTest, Durations) {
  struct Case {
    int32_t seconds;
    const char* en;
    const char* de;
    const char* fr;
  };
  // Seconds are shown below 120, minutes below 7200, hours below 172800 and days above that.
  // Values are truncated: 7199 s is 119.98 minutes, shown as 119.
  const Case cases[] = {
      {0, "0 seconds", "0 Sekunden", "0 seconde"},
      {1, "1 second", "1 Sekunde", "1 seconde"},
      {119, "119 seconds", "119 Sekunden", "119 secondes"},
      {120, "2 minutes", "2 Minuten", "2 minutes"},
      {7199, "119 minutes", "119 Minuten", "119 minutes"},
      {7200, "2 hours", "2 Stunden", "2 heures"},
      {172799, "47 hours", "47 Stunden", "47 heures"},
      {172800, "2 days", "2 Tage", "2 jours"},
  };
  for (const Case& c : cases) {
    for (auto [locale, expected] :
         {std::pair{"en", c.en}, std::pair{"de", c.de}, std::pair{"fr", c.fr}}) {
      LocaleSetter setter(locale);
      EXPECT_EQ(durationString(c.seconds), expected) << locale << " " << c.seconds;
    }
  }
  LocaleSetter c("C");
  EXPECT_EQ(durationString(86400 * 3), "3 days");
}

// The local date of today moved by days, at the given time.
tm dayAt(int days, int hour, int min) {
  tm now;
  plat::localTime(now, plat::getSystemTime());
  tm out;
  // The time is built from today's local date and the requested hour and minute, shifted by whole
  // days, and broken down again with gmTime.
  plat::gmTime(out, plat::makeTime(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, hour, min, 0) +
                        days * plat::kTicksPerDay);
  out.tm_zone = "CET";
  return out;
}

TEST_F(TimeStringTest, RelativeDates) {
  // Run again when midnight passed meanwhile.
  for (int attempt = 0; attempt < 2; ++attempt) {
    tm before;
    // The date is recorded before the checks, so the loop can tell whether the day changed during
    // the run.
    plat::localTime(before, plat::getSystemTime());
    struct Case {
      const char* locale;
      const char* yesterday;
      const char* tomorrow;
      std::string today;
      std::string other;
    };
    // Two days back lies outside yesterday, so the formatter shows a full date.
    const tm other = dayAt(-2, 8, 0);
    const Case cases[] = {
        {"en", "yesterday", "tomorrow",
         "11:30\xe2\x80\xaf"
         "PM",
         std::to_string(other.tm_mon + 1) + "/" + std::to_string(other.tm_mday) + "/" +
             std::to_string(other.tm_year + 1900)},
        {"de", "gestern", "morgen", "23:30", ""},
        {"fr", "hier", "demain", "23:30", ""},
        {"C", "yesterday", "tomorrow", "23:30", ""},
    };
    for (const Case& c : cases) {
      LocaleSetter setter(c.locale);
      // 23:59 yesterday and 00:01 tomorrow sit just inside the day boundaries.
      EXPECT_EQ(relativeDateString(dayAt(-1, 23, 59)), c.yesterday) << c.locale;
      EXPECT_EQ(relativeDateString(dayAt(1, 0, 1)), c.tomorrow) << c.locale;
      EXPECT_EQ(relativeDateString(dayAt(0, 23, 30)), c.today.c_str()) << c.locale;
      // Only en checks the full date inside the loop. C checks it below in ISO form.
      if (!c.other.empty()) {
        EXPECT_EQ(relativeDateString(other), c.other.c_str()) << c.locale;
      }
    }
    LocaleSetter c("C");
    char iso[40];
    // Zero-padded year-month-day, the form expected under C.
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", other.tm_year + 1900, other.tm_mon + 1,
                  other.tm_mday);
    EXPECT_EQ(relativeDateString(other), iso);
    tm after;
    plat::localTime(after, plat::getSystemTime());
    // If the day is unchanged the results hold. Otherwise the checks run once more.
    if (after.tm_mday == before.tm_mday) break;
  }
}

TEST_F(TimeStringTest, DateTimeStringShowsFailure) {
  tm t = dayAt(0, 9, 5);
  LocaleSetter c("C");
  // With these arguments the call fails, and the failure is returned as text. With a second
  // argument of 0, only the time is formatted.
  EXPECT_EQ(dateTimeString(3, 3, t), "<date error>");
  EXPECT_EQ(dateTimeString(3, 0, t), "09:05");
}

}  // namespace
}  // namespace loc
