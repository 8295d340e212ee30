#include <hosted/HostedDiscovery.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hosted;

TEST(DiscoveryBlacklist, PrefixesAndExpiry) {
  DiscoveryBlacklist list;
  EXPECT_TRUE(list.exclusions("x", 0).empty());
  list.add("https://h.example:443/dsy/1.6", 1000);
  list.add("HTTPS://[::1]:8443", 1000);
  EXPECT_TRUE(list.contains("https://h.example:443/other"));
  EXPECT_FALSE(list.contains("https://h.example/dsy"));  // the port as written is part of it
  EXPECT_FALSE(list.contains("not a uri ["));
  std::vector<plat::String> expected = {"https://[::1]:8443/x", "https://h.example:443/x"};
  EXPECT_EQ(list.exclusions("x", 999), expected);
  // Past the expiry the whole set goes, the next time an exclusion list is built.
  EXPECT_TRUE(list.contains("https://[::1]:8443/"));
  EXPECT_TRUE(list.exclusions("x", 1000).empty());
  EXPECT_FALSE(list.contains("https://[::1]:8443/"));
  EXPECT_THROW(list.add("/relative/only", 5), plat::Exception);
  EXPECT_THROW(DiscoveryBlacklist::prefixOf("host:80"), plat::Exception);
}

TEST(HostedDiscoveryException, NoContentIsNoService) {
  HostedDiscoveryException e("HTTPNoContent");
  EXPECT_EQ(e.stage(), kStageDiscovery);
  EXPECT_STREQ(e.errorId(), "DSYNoService");
  EXPECT_STREQ(e.str(), "Hosted Discovery error: Unable to find service");
  EXPECT_STREQ(HostedDiscoveryException("DSYNoService").str(), e.str());
  HostedDiscoveryException forbidden("HTTPForbidden");
  EXPECT_STREQ(forbidden.errorId(), "HTTPForbidden");
}
