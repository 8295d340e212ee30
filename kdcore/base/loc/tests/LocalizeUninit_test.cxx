// Before the start-up code builds the locale lists, nothing is translated.

#include <loc/Localize.h>

#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

namespace loc {
namespace {

TEST(LocalizeUninit, EveryKeyIsMissingUntilInit) {
  plat::test::CollectDest log("uninit");
  plat::applyLogParameter("Localize:uninit:0");
  EXPECT_TRUE(TransMap::process()->locales().empty());
  EXPECT_STREQ(tr("plat_usage_label"), "plat_usage_label");
  EXPECT_EQ(tryTranslate("loc_time_tomorrow", false), nullptr);
  EXPECT_EQ(log.take().size(), 1u);
  plat::applyLogParameter("");
}

}  // namespace
}  // namespace loc
