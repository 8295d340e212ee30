#include <os/AppInfo.h>

#include <gtest/gtest.h>

namespace {

TEST(AppInfo, UnsetNamesAreFatalUnlessEmptyIsAsked) {
  EXPECT_FALSE(os::AppInfo::hasApp());
  EXPECT_FALSE(os::AppInfo::isSet());
  EXPECT_STREQ(os::AppInfo::app(true), "");
  EXPECT_STREQ(os::AppInfo::productNamePlain(true), "");
  EXPECT_EXIT(os::AppInfo::app(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| app");
  EXPECT_EXIT(os::AppInfo::company(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| company");
  EXPECT_EXIT(os::AppInfo::pathComp(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| pathComp");
  EXPECT_EXIT(os::AppInfo::group(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| group");
  EXPECT_EXIT(os::AppInfo::set(nullptr, "c"), testing::ExitedWithCode(1), "'a'");
  EXPECT_EXIT(os::AppInfo::setGroup(nullptr), testing::ExitedWithCode(1), "'g'");
}

TEST(AppInfo, Identity) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  EXPECT_TRUE(os::AppInfo::hasApp());
  EXPECT_FALSE(os::AppInfo::isSet()) << "no path component yet";
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir");
  EXPECT_TRUE(os::AppInfo::isSet());
  EXPECT_STREQ(os::AppInfo::app(), "Nimbrel");
  EXPECT_STREQ(os::AppInfo::company(), "Kandrel");
  EXPECT_STREQ(os::AppInfo::pathComp(), "NimbrelDir");
  EXPECT_STREQ(os::AppInfo::productName(), "Nimbrel") << "the application name stands in";
  os::AppInfo::setGroup("Support");
  EXPECT_STREQ(os::AppInfo::group(), "Support");
  os::AppInfo::setApp("NimbrelUi");
  EXPECT_STREQ(os::AppInfo::app(), "NimbrelUi");
}

TEST(AppInfo, PlainProductName) {
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir", nullptr, "Nimbrel\u00ae Support\u00ae");
  EXPECT_STREQ(os::AppInfo::productName(), "Nimbrel\u00ae Support\u00ae");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "Nimbrel Support");

  // The display key wins over the product name, and its text is cleaned the same way.
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir", "nb_test_display\u00ae", "Product");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "nb_test_display");
  os::AppInfo::setProductName("Renamed\u00ae");
  EXPECT_STREQ(os::AppInfo::productName(), "Renamed\u00ae");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "Renamed");
}

}  // namespace
