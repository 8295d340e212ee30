// Assertions report through the log source "Assertion".

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using plat::test::CollectDest;

// Prints what it is given, so a dying child's log reaches the death-test matcher.
class StderrDest : public plat::LogDest {
 public:
  // The name is what a log parameter such as "Assertion:stderr-test:0" routes a source to.
  StderrDest() : LogDest("stderr-test") {}
  void write(int level, const char* sourceName, const char* text) override {
    std::fprintf(stderr, "<%d> %s: %s\n", level, sourceName, text);
  }
};

// The "Assertion" source is routed to the collector at level 0. A warning does not end the process
// and is recorded once, with its condition text after a "Warning: " prefix.
TEST(AssertionLog, WarningIsLoggedAtLevelZero) {
  CollectDest dest("collect");
  plat::applyLogParameter("Assertion:collect:0");
  PLAT_ASSERT_WARN(1 + 1 == 3);
  std::vector<plat::test::LogRecord> got = dest.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].level, 0);
  EXPECT_EQ(got[0].source, "Assertion");
  EXPECT_EQ(got[0].text.rfind("Warning: Assertion '1 + 1 == 3' failed at ", 0), 0u) << got[0].text;
  // The empty parameter drops the routing, so later tests find no leftover destination.
  plat::applyLogParameter("");
}

// The child must exit with code 1, and its stderr must show the failure line and then a stack
// trace numbered from 1, both at level 0.
TEST(AssertionLogDeathTest, FailureIsLoggedWithItsStackTrace) {
  EXPECT_EXIT(
      {
        StderrDest dest;
        plat::applyLogParameter("Assertion:stderr-test:0");
        PLAT_ASSERT(sizeof(int) == 3);
      },
      testing::ExitedWithCode(1),
      "<0> Assertion: Assertion 'sizeof\\(int\\) == 3' failed at .*\n"
      "<0> Assertion: stacktrace:  1 ");
}

}  // namespace
