/*
 * Tests building the user-agent string from app name, version text, OS part, locale and optional
 * suffix, and parsing product, app name and locale back out. The fixture fixes the locale
 * environment and app info before each test. It then resets version text, suffix and locale source
 * after each one, since these are process-wide.
 */
#include <os/AppInfo.h>
#include <os/OSVersion.h>
#include <os/UserAgent.h>
#include <plat/DString.h>
#include <plat/SystemInfo.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// Builds the expected OS part the same way: OS version major.minor, then the architecture name.
plat::String osToken() {
  const os::OSVersion& v = os::OSVersion::current();
  char arch[32];
  plat::getOsArchitecture(arch);
  return plat::strFormat("Linux %d.%d; %s", v.major, v.minor, arch);
}

class UserAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    os::AppInfo::set("App", "Kandrel");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_GB.UTF-8", 1);
  }
  void TearDown() override {
    product::setVersionText("0.1");
    os::setUserAgentSuffix(nullptr);
    os::setCurrentLocaleSource(nullptr);
  }
};

TEST_F(UserAgent, Composition) {
  EXPECT_STREQ(os::getUserAgent().c_str(),
               plat::strFormat("App/0.1 (%s; en_GB)", osToken().c_str()).c_str());
  // Only the leading version number is kept: 3.4.1 (r6) gives 3.4.1, 2.0dev5 gives 2.0, and an
  // empty version drops the slash too.
  product::setVersionText("3.4.1 (r6)");
  EXPECT_STREQ(os::getUserAgentProduct().c_str(), "App/3.4.1");
  product::setVersionText("2.0dev5");
  EXPECT_STREQ(os::getUserAgentProduct().c_str(), "App/2.0");
  product::setVersionText("");
  EXPECT_STREQ(os::getUserAgentProduct().c_str(), "App");
  // The suffix follows the parenthesis. The version text is still empty, so the product is just
  // App.
  os::setUserAgentSuffix("Brand/1");
  EXPECT_STREQ(os::getUserAgent().c_str(),
               plat::strFormat("App (%s; en_GB) Brand/1", osToken().c_str()).c_str());
  EXPECT_STREQ(os::getUserAgentOs().c_str(), osToken().c_str());
}

TEST_F(UserAgent, Locale) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, "de_DE.UTF-8@euro", "de_DE"},
      {"fr_FR", "de_DE", "fr_FR"},
      {nullptr, "C.UTF-8", "en_US"},
      {nullptr, "POSIX", "en_US"},
      {nullptr, nullptr, "en_US"},
      {nullptr, "pt", "pt"},
  };
  for (const Case& c : cases) {
    // LC_ALL wins over LANG. The encoding and any @ part are cut, C, POSIX and an unset LANG give
    // en_US, and a bare language stays as it is.
    c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_STREQ(os::userAgentLocale(os::getUserAgent().c_str()).c_str(), c.expected)
        << os::getUserAgent().c_str();
  }
  os::setCurrentLocaleSource([] { return plat::String(std::string(65, 'x').c_str()); });
  EXPECT_STREQ(os::userAgentLocale(os::getUserAgent().c_str()).c_str(), "en_US")
      << "a locale name longer than 64 characters is replaced";
  // Once set, a locale source is used instead of the environment, as es_ES shows.
  os::setCurrentLocaleSource([] { return plat::String("es_ES"); });
  EXPECT_STREQ(os::userAgentLocale(os::getUserAgent().c_str()).c_str(), "es_ES");
}

TEST(UserAgentParse, Pieces) {
  const char* ua = "Nimbrel/3.4.1 (Windows NT 10.0; x64; en_GB) Brand";
  EXPECT_STREQ(os::userAgentProduct(ua).c_str(), "Nimbrel/3.4.1");
  EXPECT_STREQ(os::userAgentAppName("Nimbrel/3.4.1").c_str(), "Nimbrel");
  EXPECT_STREQ(os::userAgentLocale(ua).c_str(), "en_GB");
  EXPECT_STREQ(os::userAgentLocale("X (Linux 6.1; pt-BR)").c_str(), "pt-BR");
  // Parsing gives a null String when the comment or slash is missing or nothing comes before it.
  EXPECT_TRUE(os::userAgentProduct("no comment").isNull());
  EXPECT_TRUE(os::userAgentProduct(" (starts with it)").isNull());
  EXPECT_TRUE(os::userAgentAppName("NoSlash").isNull());
  EXPECT_TRUE(os::userAgentAppName("/1.0").isNull());
  EXPECT_TRUE(os::userAgentLocale("X (Linux)").isNull());
}

}  // namespace
