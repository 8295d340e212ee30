#include <io/Blacklist.h>

#include <plat/BaseParameters.h>
#include <plat/ManualClock.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace io {
namespace {

plat::test::CollectDest& collect() {
  static auto* dest = new plat::test::CollectDest("blacklist-collect");  // lives for good
  return *dest;
}

class BlacklistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collect().take();
    plat::applyLogParameter("Connections:blacklist-collect:100");
  }
  void TearDown() override {
    plat::applyLogParameter("");
    plat::params::blacklistThreshold.unset(10, false);
  }

  // One failed attempt.
  bool fail(const char* host) {
    if (blacklist.beginAuth(host)) return true;
    blacklist.authFailed(host);
    return false;
  }
  std::vector<std::string> logged() { return collect().takeTexts(); }

  plat::ManualClock clock;
  plat::LogSrc log{"Connections"};
  Blacklist blacklist{log};
};

TEST_F(BlacklistTest, BlocksAfterThresholdAndDoubles) {
  const char* host = "192.0.2.7";
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(fail(host)) << i;
  // The fifth attempt is let through and starts the 10 s block.
  EXPECT_FALSE(blacklist.beginAuth(host));
  EXPECT_EQ(logged(),
            std::vector<std::string>{"initialising blacklist timeout for 192.0.2.7 to 10s"});
  blacklist.authFailed(host);

  clock.advanceMs(2500);
  EXPECT_TRUE(blacklist.beginAuth(host));
  EXPECT_TRUE(blacklist.beginAuth(host));
  EXPECT_EQ(logged(), (std::vector<std::string>{"rejecting blacklisted connection: 192.0.2.7",
                                                "192.0.2.7 still blacklisted: 7s remaining"}));

  // Other hosts are counted apart.
  EXPECT_FALSE(fail("192.0.2.8"));

  clock.advanceMs(7500);
  EXPECT_FALSE(blacklist.beginAuth(host));
  EXPECT_EQ(logged(), (std::vector<std::string>{"increasing blacklist timeout for 192.0.2.7 to 20s",
                                                "blacklist timeout expired for 192.0.2.7"}));
  blacklist.authFailed(host);
  clock.advanceMs(19999);
  EXPECT_TRUE(blacklist.beginAuth(host));
  clock.advanceMs(1);
  EXPECT_FALSE(blacklist.beginAuth(host));
  blacklist.authFailed(host);
  logged();
  clock.advanceMs(39999);
  EXPECT_TRUE(blacklist.beginAuth(host));
  clock.advanceMs(1);

  // A success lifts the block and the count starts again.
  EXPECT_FALSE(blacklist.beginAuth(host));
  blacklist.authSucceeded(host);
  blacklist.endAuth(host);
  std::vector<std::string> texts = logged();
  EXPECT_EQ(texts.back(), "cleared from blacklist: 192.0.2.7");
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(fail(host)) << i;
  EXPECT_FALSE(blacklist.beginAuth(host));
  blacklist.endAuth(host);
}

TEST_F(BlacklistTest, SuccessWhileAnotherAttemptIsOpen) {
  const char* host = "192.0.2.7";
  for (int i = 0; i < 4; ++i)
    fail(host);
  EXPECT_FALSE(blacklist.beginAuth(host));  // starts the block
  EXPECT_FALSE(fail("192.0.2.9"));
  blacklist.authSucceeded(host);  // the entry stays: the attempt is still open
  EXPECT_FALSE(blacklist.beginAuth(host));
  blacklist.endAuth(host);
  blacklist.endAuth(host);
  // Nothing left: the entry is gone, so ending again is a programming error.
  EXPECT_DEATH(blacklist.endAuth(host), "i != blm.end\\(\\)");
}

TEST_F(BlacklistTest, HostsShareEntries) {
  struct Case {
    const char* a;
    const char* b;
    bool shared;
  } cases[] = {
      {"127.0.0.1", "127.0.0.2", true},
      {"127.0.0.1", "[::1]", true},
      {"[2001:db8:0:1::5]", "[2001:db8:0:1::6]", true},
      {"[2001:db8:0:1::5]", "[2001:db8:0:2::5]", false},
      {"192.0.2.7", "192.0.2.8", false},
      {"[not an address]", "[not an address]", true},
      // IPv4 viewers of a dual-stack listener count one by one, as IPv4.
      {"[::ffff:192.0.2.7]", "[::ffff:192.0.2.8]", false},
      {"[::ffff:192.0.2.7]", "192.0.2.7", true},
      {"[::ffff:127.0.0.1]", "127.0.0.2", true},
  };
  for (const Case& c : cases) {
    const bool shared = !Blacklist::keyLess(c.a, c.b) && !Blacklist::keyLess(c.b, c.a);
    EXPECT_EQ(shared, c.shared) << c.a << " " << c.b;
  }
  EXPECT_EQ(Blacklist::foldKey("[2001:db8:0:1::5]"), plat::String("[2001:db8:0:1::]"));
  EXPECT_EQ(Blacklist::foldKey("[::ffff:192.0.2.7]"), plat::String("192.0.2.7"));

  // Failures from one /64 add up.
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(fail(i % 2 ? "[2001:db8:0:1::5]" : "[2001:db8:0:1::6]"));
  EXPECT_TRUE(blacklist.beginAuth("[2001:db8:0:1::77]"));
  EXPECT_FALSE(blacklist.beginAuth("[2001:db8:0:2::5]"));
  blacklist.endAuth("[2001:db8:0:2::5]");
}

TEST_F(BlacklistTest, Thresholds) {
  plat::params::blacklistThreshold.setValue(0, 10);
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(fail("192.0.2.1"));

  plat::params::blacklistThreshold.setValue(1, 10);
  EXPECT_FALSE(blacklist.beginAuth("192.0.2.2"));
  EXPECT_TRUE(blacklist.beginAuth("192.0.2.2"));
  blacklist.endAuth("192.0.2.2");
}

TEST_F(BlacklistTest, UnbalancedCallsAreFatal) {
  EXPECT_DEATH(blacklist.authFailed("192.0.2.3"), "i != blm.end\\(\\)");
  // A rejected attempt is not counted, so it has nothing to close.
  plat::params::blacklistThreshold.setValue(1, 10);
  EXPECT_FALSE(blacklist.beginAuth("192.0.2.4"));
  blacklist.authFailed("192.0.2.4");
  EXPECT_TRUE(blacklist.beginAuth("192.0.2.4"));
  EXPECT_DEATH(blacklist.endAuth("192.0.2.4"), "i->second.ready > 0");
}

}  // namespace
}  // namespace io
