// Run with TZ naming a zone that does not exist.

#include <loc/LocaleData.h>
#include <loc/TimeZone.h>

#include <plat/time.h>

#include <gtest/gtest.h>

namespace loc {
namespace {

TEST(TimeZoneUnknown, LocalTimeIsUtc) {
  installTimeSeams();
  const TimeZone& zone = TimeZone::process();
  EXPECT_TRUE(zone.invalid());
  EXPECT_STREQ(zone.standardName(), "Unknown Timezone");
  EXPECT_STREQ(zone.daylightName(), "Unknown Timezone");
  tm local;
  plat::localTime(local, plat::makeTime(2024, 7, 1, 12, 0, 0));
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(local.tm_gmtoff, 0);
  EXPECT_EQ(local.tm_isdst, 0);
  EXPECT_STREQ(local.tm_zone, "Unknown Timezone");
}

}  // namespace
}  // namespace loc
