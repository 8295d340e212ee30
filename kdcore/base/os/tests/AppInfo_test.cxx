/*
 * Tests of the process-wide application identity: while unset, each getter ends the process with a
 * failed assertion unless it is asked for an empty string. Setting counts only once the
 * application, company and path component are all given. The plain product name drops the U+00AE
 * characters from whichever text supplies the name, and a later setProductName replaces both the
 * product name and its plain form.
 */
#include <os/AppInfo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Other tests set the identity: the checks run in a child that starts the program afresh.
TEST(AppInfoDeathTest, UnsetNamesAreFatalUnlessEmptyIsAsked) {
  // The default fast style forks this process, so the child would keep any identity set by tests
  // that already ran.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only when all four checks hold and with 2 otherwise, so a failed check
  // shows up as a wrong exit code.
  EXPECT_EXIT(
      {
        bool unset = !os::AppInfo::hasApp() && !os::AppInfo::isSet() &&
                     std::string(os::AppInfo::app(true)).empty() &&
                     std::string(os::AppInfo::productNamePlain(true)).empty();
        std::exit(unset ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  // Without the true argument, each getter's assertion text names "emptyIfUnset || <name>"; the
  // backslashes make the pipes literal in the death-test regex.
  EXPECT_EXIT(os::AppInfo::app(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| app");
  EXPECT_EXIT(os::AppInfo::company(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| company");
  EXPECT_EXIT(os::AppInfo::pathComp(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| pathComp");
  EXPECT_EXIT(os::AppInfo::group(), testing::ExitedWithCode(1), "emptyIfUnset \\|\\| group");
  EXPECT_EXIT(os::AppInfo::set(nullptr, "c"), testing::ExitedWithCode(1), "'a'");
  EXPECT_EXIT(os::AppInfo::setGroup(nullptr), testing::ExitedWithCode(1), "'g'");
}

TEST(AppInfo, SetNeedsAllThreeNames) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  // The application and company names alone leave the identity unset.
  EXPECT_FALSE(os::AppInfo::isSet()) << "no path component yet";
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir");
  EXPECT_TRUE(os::AppInfo::isSet());
  EXPECT_STREQ(os::AppInfo::productName(), "Nimbrel") << "the application name stands in";
}

TEST(AppInfo, PlainProductName) {
  // A null fourth argument means no display key, so the product name's own text is used.
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir", nullptr, "Nimbrel\u00ae Support\u00ae");
  EXPECT_STREQ(os::AppInfo::productName(), "Nimbrel\u00ae Support\u00ae");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "Nimbrel Support");

  // The display key wins over the product name, and its text is cleaned the same way.
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelDir", "nb_test_display\u00ae", "Product");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "nb_test_display");
  // A product name set afterwards overrides the display key for both getters.
  os::AppInfo::setProductName("Renamed\u00ae");
  EXPECT_STREQ(os::AppInfo::productName(), "Renamed\u00ae");
  EXPECT_STREQ(os::AppInfo::productNamePlain(), "Renamed");
}

}  // namespace
