// Shared by the localisation tests: the catalogue set up for a locale, and the log of the
// "Localize" source collected.

#pragma once

#include <loc/Localize.h>

#include <plat/BaseParameters.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace plat {
inline void PrintTo(const String& s, std::ostream* os) {
  *os << (s.isNull() ? "(null)" : "\"" + std::string(s.c_str()) + "\"");
}
}  // namespace plat

namespace loc::test {

// Sets "Locale" (at the command line's priority) and builds the locale lists, once per
// program for the first call.
inline void useLocale(const char* locale) {
  static bool initialised = false;
  plat::params::locale.setFromString(locale, 10);
  if (!initialised) {
    Localize::instance()->init({});
    initialised = true;
  }
}

class LocalizeLogTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::applyLogParameter("Localize:loctest:110"); }
  void TearDown() override { plat::applyLogParameter(""); }

  // The texts of the error lines logged since the last call; other lines are dropped.
  std::vector<std::string> takeErrors() {
    std::vector<std::string> errors;
    for (plat::test::LogRecord& r : log.take())
      if (r.level == 0) errors.push_back(std::move(r.text));
    return errors;
  }

  plat::test::CollectDest log{"loctest"};
};

}  // namespace loc::test
