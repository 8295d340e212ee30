#include <hosted/HostedDiscovery.h>

#include <hosted/HostedRequest.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <plat/Configuration.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace hosted;

TEST(DiscoveryBlacklist, PrefixesAndExpiry) {
  DiscoveryBlacklist list;
  EXPECT_TRUE(list.exclusions("x", 0).empty());
  // The stored prefix keeps scheme, host and port but drops the path, so any path under
  // h.example:443 matches.
  list.add("https://h.example:443/dsy/1.6", 1000);
  // The scheme is stored in lower case, as exclusions() shows below.
  list.add("HTTPS://[::1]:8443", 1000);
  EXPECT_TRUE(list.contains("https://h.example:443/other"));
  // An address without the explicit port does not match, even though 443 is the https default.
  EXPECT_FALSE(list.contains("https://h.example/dsy"));  // the port as written is part of it
  EXPECT_FALSE(list.contains("not a uri ["));
  // exclusions() joins each prefix with the given service name.
  std::vector<plat::String> expected = {"https://[::1]:8443/x", "https://h.example:443/x"};
  EXPECT_EQ(list.exclusions("x", 999), expected);
  // Past the expiry the whole set goes, the next time an exclusion list is built.
  EXPECT_TRUE(list.contains("https://[::1]:8443/"));
  // A time equal to the expiry already counts as expired.
  EXPECT_TRUE(list.exclusions("x", 1000).empty());
  EXPECT_FALSE(list.contains("https://[::1]:8443/"));
  // Both a relative reference and an address with no scheme are refused with plat::Exception.
  EXPECT_THROW(list.add("/relative/only", 5), plat::Exception);
  EXPECT_THROW(DiscoveryBlacklist::prefixOf("host:80"), plat::Exception);
}

TEST(HostedDiscoveryException, NoContentIsNoService) {
  // HTTPNoContent becomes DSYNoService with its discovery message; other identifiers such as
  // HTTPForbidden are kept as they are.
  HostedDiscoveryException e("HTTPNoContent");
  EXPECT_EQ(e.stage(), kStageDiscovery);
  EXPECT_STREQ(e.errorId(), "DSYNoService");
  EXPECT_STREQ(e.str(), "Hosted Discovery error: Unable to find service");
  EXPECT_STREQ(HostedDiscoveryException("DSYNoService").str(), e.str());
  HostedDiscoveryException forbidden("HTTPForbidden");
  EXPECT_STREQ(forbidden.errorId(), "HTTPForbidden");
}

namespace {

struct Results : HostedDiscoveryCallback {
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override {
    found.push_back(std::string(service) + " " + uri);
  }
  void lookupFailed(const char* service, const HostedException& e) override {
    failed.push_back(std::string(service) + " " + e.errorId());
    message = e.str();
  }
  size_t count() const { return found.size() + failed.size(); }
  std::vector<std::string> found, failed;
  std::string message;
};

class HostedDiscoveryTest : public test::CloudDiscoveryTest {
 protected:
  HostedDiscoveryTest() : CloudDiscoveryTest({"--session", "123456789", "--extra-ports", "1"}) {}
  bool waitFor(Results& r, size_t n) {
    return io::test::runUntil(loop, [&] { return r.count() >= n; });
  }
  std::string extra() const {
    return standin.info->get("urls")->asObject()->getArrayRef("extra")->get(0)->asString()->c_str();
  }
};

}  // namespace

TEST_F(HostedDiscoveryTest, FirstLookupFindsTheDiscoveryServiceThenCaches) {
  Results a, b;
  discovery->lookup("connection-broker", &a);
  // Looking up twice with the same callback still gives one answer, so a.found has a single entry.
  discovery->lookup("connection-broker", &a);  // once per callback
  discovery->lookup("connection-broker", &b);
  EXPECT_EQ(a.count(), 0u);  // never from inside the call
  ASSERT_TRUE(waitFor(b, 1));
  // The extra 50 ms lets a duplicate answer for a arrive if one were coming.
  io::test::runFor(loop, 50);
  std::string cb = "connection-broker " + standin.url("connection_broker");
  EXPECT_EQ(a.found, std::vector<std::string>{cb});
  EXPECT_EQ(b.found, std::vector<std::string>{cb});
  int violations = -1;
  std::vector<std::string> lines = standin.requests(&violations);
  // Two requests are made: the discovery service's own address, then the service at that address.
  std::vector<std::string> expected = {"discovery GET /discovery/1.6/service/discovery 200",
                                       "discovery GET /dsy/1.6/service/connection-broker 200"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(violations, 0) << standin.logText();

  Results c;
  discovery->lookup("connection-broker", &c);
  ASSERT_TRUE(waitFor(c, 1));
  EXPECT_EQ(c.found, std::vector<std::string>{cb});
  // The count stays 2, so the third callback was served from the cache.
  EXPECT_EQ(standin.requests().size(), 2u);  // from the cache
}

// Callbacks waiting on one service, each of which acts on the others when it is answered.
struct Reacting : Results {
  std::function<void()> act;
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override {
    Results::serviceFound(service, uri, reply);
    act();
  }
  void lookupFailed(const char* service, const HostedException& e) override {
    Results::lookupFailed(service, e);
    act();
  }
};

TEST_F(HostedDiscoveryTest, AnAnsweredCallbackMayWithdrawOrInvalidateForTheOthers) {
  Results first;
  discovery->lookup("connection-broker", &first);
  ASSERT_TRUE(waitFor(first, 1));
  for (const char* service : {"connection-broker", "nosuch"}) {
    SCOPED_TRACE(service);
    // Whichever is answered first cancels and deletes the other, which hears nothing.
    auto a = std::make_unique<Reacting>(), b = std::make_unique<Reacting>();
    int answered = 0;
    // Each callback cancels and deletes the other; answered staying 1 after 50 more ms shows the
    // deleted one is never called. "nosuch" drives the same case through lookupFailed.
    a->act = [&] { ++answered, discovery->cancelLookup(service, b.get()), b.reset(); };
    b->act = [&] { ++answered, discovery->cancelLookup(service, a.get()), a.reset(); };
    discovery->lookup(service, a.get());
    discovery->lookup(service, b.get());
    ASSERT_TRUE(io::test::runUntil(loop, [&] { return answered > 0; }));
    io::test::runFor(loop, 50);
    EXPECT_EQ(answered, 1);
  }
  // The first one answered takes the cached address out; the second still has its answer.
  Reacting c, d;
  // The first callback's invalidation empties the cache while the second is still waiting, and the
  // second still gets the same address.
  c.act = d.act = [&] { discovery->invalidateService("connection-broker"); };
  discovery->lookup("connection-broker", &c);
  discovery->lookup("connection-broker", &d);
  ASSERT_TRUE(waitFor(c, 1) && waitFor(d, 1));
  EXPECT_EQ(c.found, first.found);
  EXPECT_EQ(d.found, first.found);
}

TEST_F(HostedDiscoveryTest, UnknownServiceAndBadAddress) {
  // The plain-http address fails with the BED identifier and the unknown service with
  // DSYNoService. The failures are sorted because their order is not fixed.
  standin.configure(R"({"discovery": {"plain": "http://127.0.0.1:9/plain"}})");
  Results r;
  discovery->lookup("nosuch", &r);
  discovery->lookup("plain", &r);
  ASSERT_TRUE(waitFor(r, 2));
  std::vector<std::string> expected = {"nosuch DSYNoService", "plain BED"};
  std::sort(r.failed.begin(), r.failed.end());
  EXPECT_EQ(r.failed, expected);
  Results s;
  discovery->lookup("nosuch", &s);
  ASSERT_TRUE(waitFor(s, 1));
  // The message for an unknown service ends with the service's name.
  EXPECT_STREQ(s.message.c_str(), "Hosted Discovery error: Unable to find service: nosuch");
}

// A service address whose scheme is https in other letters is kept in lower case: the
// authenticated lookups that follow go to it, rather than being refused as not secure.
TEST_F(HostedDiscoveryTest, SchemeInOtherLettersIsKeptLowered) {
  const std::string dsy = standin.url("discovery_service");
  const std::string cb = standin.url("connection_broker");
  ASSERT_EQ(dsy.compare(0, 8, "https://"), 0);
  // substr(5) drops "https", so each address gets the same host and path under a mixed-case
  // scheme.
  standin.configure(R"({"discovery": {"discovery": "Https)" + dsy.substr(5) +
                    R"(", "connection-broker": "HTTPS)" + cb.substr(5) + R"("}})");
  Results r;
  discovery->lookup("connection-broker", &r);
  ASSERT_TRUE(waitFor(r, 1));
  EXPECT_EQ(r.found, std::vector<std::string>{"connection-broker " + cb}) << r.message;
  int violations = -1;
  std::vector<std::string> expected = {"discovery GET /discovery/1.6/service/discovery 200",
                                       "discovery GET /dsy/1.6/service/connection-broker 200"};
  EXPECT_EQ(standin.requests(&violations), expected);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(HostedDiscoveryTest, BlacklistedAddressIsExcludedUntilItExpires) {
  std::string second = standin.url("connection_broker");
  // The address on the extra port is listed first, so it is the one found first.
  std::string first = extra() + "/cb";
  standin.configure(R"({"discovery": {"connection-broker": [")" + first + R"(", ")" + second +
                    R"("]}})");
  Results r;
  discovery->lookup("connection-broker", &r);
  ASSERT_TRUE(waitFor(r, 1));
  EXPECT_EQ(r.found[0], "connection-broker " + first);

  // With the time set to 1, waiting 1100 ms is enough for the first address to be offered again.
  ASSERT_TRUE(plat::Configuration::global()->setParameter("_HostedDiscoveryBlacklistTime", "1",
                                                          plat::kPriorityPreference));
  EXPECT_EQ(discovery->blacklist(first.c_str()), 6000);
  // The cached address has to be invalidated, or the next lookup would be answered without asking
  // the service.
  discovery->invalidateService("connection-broker");
  discovery->lookup("connection-broker", &r);
  ASSERT_TRUE(waitFor(r, 2));
  EXPECT_EQ(r.found[1], "connection-broker " + second);

  io::test::runFor(loop, 1100);
  discovery->invalidateService("connection-broker");
  discovery->lookup("connection-broker", &r);
  ASSERT_TRUE(waitFor(r, 3));
  EXPECT_EQ(r.found[2], "connection-broker " + first);
  hostedDiscoveryBlacklistTime.unset(plat::kPriorityPreference, false);
  EXPECT_EQ(discovery->blacklist("https://h:443/"), 3605000);

  int violations = -1;
  std::vector<std::string> lines = standin.requests(&violations);
  ASSERT_EQ(lines.size(), 4u);
  // While an exclusion is in force, the lookup goes out as a PUT; after it expires, a plain GET
  // follows.
  EXPECT_EQ(lines[2], "discovery PUT /dsy/1.6/service/connection-broker 200");
  EXPECT_EQ(lines[3], "discovery GET /dsy/1.6/service/connection-broker 200");
  EXPECT_EQ(violations, 0) << standin.logText();
}
