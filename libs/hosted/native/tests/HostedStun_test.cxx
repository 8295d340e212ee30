/*
 * Tests HostedStun NAT detection against a local STUN peer, whose port and credentials reach the
 * client through a fake discovery. Each test sets the discovery result, calls request with a
 * Result callback and drives the FdManager until the callback runs, then inspects the result and
 * the collected log lines. The tests cover lookup sharing and caching, timeouts that mark the
 * service down, an error answer that invalidates the cached service, rejected service data that
 * blacklists the discovery URL, and cancelling before the lookup completes.
 */
#include <hosted/native/HostedStun.h>
#include <hosted/native/tests/StunPeer.h>
#include <hosted/tests/FakeDiscovery.h>

#include <io/FdManager.h>
#include <io/LinkInfo.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <os/AppInfo.h>

#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace hosted;
using hosted::test::FakeDiscovery;

namespace {

using test::StunPeer;
using test::stunResult;

// Counts completions and keeps the sockets and reflexive pairs of the last one.
struct Result : HostedStunCallback {
  void stunComplete(const std::vector<UdpDgramPtr>& h, const ReflexiveList& r) override {
    ++calls;
    hosts = h;
    reflexive = r;
  }
  int calls = 0;
  std::vector<UdpDgramPtr> hosts;
  ReflexiveList reflexive;
};

class HostedStunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::AppInfo::set("Nimbrel", "Kandrel"); }

  HostedStunTest() : log("stun-collect") {
    plat::applyLogParameter("HostedStun:stun-collect:100");
    // The fixture keeps a raw pointer to set results and read counters; the SharedPtr passed to
    // HostedStun owns the object.
    discovery = new FakeDiscovery("stun", "https://127.0.0.1/stun");
    stun = std::make_unique<HostedStun>(plat::SharedPtr<HostedDiscovery>(discovery));
  }
  ~HostedStunTest() override {
    // The client is destroyed before the log parameter is cleared, and the maximum time that some
    // tests lower is restored.
    stun.reset();
    plat::applyLogParameter("");
    hostedStunMaxTime.setValue(5000, 10);
  }
  // Drives the manager until r has been called or ms pass, and returns whether it was called.
  bool run(Result& r, int ms = plat::test::kWaitCapMs) {
    return io::test::runUntil(
        manager, [&] { return r.calls > 0; }, ms);
  }
  // Matches by prefix, and only against lines already moved into texts by takeLog.
  bool logged(const std::string& prefix) {
    for (const std::string& t : texts)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void takeLog() {
    for (std::string& t : log.takeTexts())
      texts.push_back(std::move(t));
  }

  io::FdManager manager;
  plat::test::CollectDest log;
  std::vector<std::string> texts;
  FakeDiscovery* discovery;
  std::unique_ptr<HostedStun> stun;
};

TEST_F(HostedStunTest, DetectsNatThroughTheStandIn) {
  StunPeer peer("{}");
  discovery->result = stunResult(peer.port, peer.user, peer.password);
  Result a, b;
  stun->request(&a);
  stun->request(&a);      // one attempt per callback
  stun->request(&b);      // sharing the lookup
  EXPECT_EQ(a.calls, 0);  // never from inside request
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return a.calls && b.calls; }));
  // An extra 50 ms would catch a second, late completion for a.
  io::test::runFor(manager, 50);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(discovery->lookups, 1);
  takeLog();
  // Loopback is never a local address: the mapped address counts as external.
  ASSERT_EQ(a.reflexive.size(), 1u);
  EXPECT_STREQ(a.reflexive[0].second.getHostText(), "127.0.0.1");
  // Each reflexive entry pairs a host socket with its mapped address; the mapped port equals that
  // socket's local port.
  EXPECT_EQ(a.reflexive[0].second.getPort(),
            io::IpInfo(a.reflexive[0].first->socket, true).getPort());
  EXPECT_TRUE(logged("Detected NAT. External address is 127.0.0.1")) << texts.size();
  EXPECT_TRUE(logged("Using STUN server at 127.0.0.1"));
  // One host socket per local address.
  EXPECT_EQ(a.hosts.size(), collectLocalAddresses().size());

  // The cached server serves the next detection without a lookup.
  Result c;
  stun->request(&c);
  ASSERT_TRUE(run(c));
  EXPECT_EQ(discovery->lookups, 1);
  EXPECT_EQ(c.reflexive.size(), 1u);
}

// Answers that must not give a reflexive candidate: the attempt times out and STUN is then
// skipped for half an hour.
TEST_F(HostedStunTest, UnacceptableAnswersTimeOut) {
  // Each mode gets a fresh discovery and client, so the service-down state from the previous mode
  // does not carry over.
  for (const char* mode :
       {"silent", "wrong-key", "fingerprint", "mapped-address", "no-integrity"}) {
    SCOPED_TRACE(mode);
    StunPeer peer(std::string("{\"mode\": \"") + mode + "\"}");
    discovery = new FakeDiscovery("stun", "https://127.0.0.1/stun");
    stun = std::make_unique<HostedStun>(plat::SharedPtr<HostedDiscovery>(discovery));
    discovery->result = stunResult(peer.port, peer.user, peer.password);
    // Lowered to 400 ms so the silent or rejected answers time out quickly; the logged timeout
    // quotes this value.
    hostedStunMaxTime.setValue(400, 10);
    Result a;
    stun->request(&a);
    ASSERT_TRUE(run(a));
    EXPECT_TRUE(a.reflexive.empty());
    takeLog();
    EXPECT_TRUE(logged("STUN timed out after 400ms"));
    EXPECT_TRUE(stun->serviceDown());
    texts.clear();

    Result b;
    stun->request(&b);
    // While the service is down, the skip reports within 100 ms without contacting the peer.
    ASSERT_TRUE(run(b, 100));
    takeLog();
    EXPECT_TRUE(logged("Skipping STUN while service down"));
    texts.clear();
  }
}

TEST_F(HostedStunTest, ErrorResponseDropsTheCache) {
  StunPeer peer("{\"mode\": \"error\", \"error_code\": 438}");
  discovery->result = stunResult(peer.port, peer.user, peer.password);
  Result a;
  stun->request(&a);
  ASSERT_TRUE(run(a, 4000));
  takeLog();
  EXPECT_TRUE(a.reflexive.empty());
  EXPECT_TRUE(logged("Received Binding error (code=438)"));
  // The error answer invalidates the cached "stun" service but does not mark it down. The next
  // request therefore looks it up again, which makes 2 lookups.
  EXPECT_EQ(discovery->invalidated, std::vector<std::string>{"stun"});
  EXPECT_FALSE(stun->serviceDown());
  // The next detection asks the cloud again.
  Result b;
  stun->request(&b);
  ASSERT_TRUE(run(b, 4000));
  EXPECT_EQ(discovery->lookups, 2);
}

TEST_F(HostedStunTest, BadServiceData) {
  // This service data is rejected as an invalid any/ip-address, and the discovery URL is
  // blacklisted.
  discovery->result = stunResult(3478, "u", "p", 5);
  Result a;
  stun->request(&a);
  ASSERT_TRUE(run(a, 2000));
  takeLog();
  EXPECT_TRUE(a.reflexive.empty());
  EXPECT_TRUE(logged("Invalid STUN service data: Invalid any/ip-address"));
  EXPECT_EQ(discovery->blacklisted, std::vector<std::string>{"https://127.0.0.1/stun"});
}

TEST_F(HostedStunTest, CancelWithdrawsTheLookup) {
  discovery->result = stunResult(3478, "u", "p");
  Result a;
  stun->request(&a);
  // The fake discovery does not answer inside request, so the lookup is still pending. cancel
  // withdraws it, and no callback follows.
  EXPECT_TRUE(discovery->pending);
  stun->cancel(&a);
  EXPECT_FALSE(discovery->pending);
  io::test::runFor(manager, 30);
  EXPECT_EQ(a.calls, 0);
}

}  // namespace
