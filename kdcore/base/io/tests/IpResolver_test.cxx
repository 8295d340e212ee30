/*
 * Checks IpResolverViaThread and its per-thread pool. Numeric addresses of a suitable family are
 * answered without a worker. Names go to a worker thread and are answered in order, and the tests
 * also cover cancel, the host length limit, destruction with requests waiting, a failed worker
 * launch, growing and shrinking the pool, and one pool for each thread. Answers come only through
 * the FdManager loop, never from inside resolve. runUntil turns the loop until each recorder has
 * enough events.
 */
#include <io/FdManager.h>
#include <io/IpResolver.h>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace io {
namespace {

// Records every notification as one line.
struct Recorder : IpResolver::Callback {
  std::vector<std::string> events;

  // One line per notification: "resolved" followed by each endpoint, "failed" with the type and
  // message, or "done".
  void resolved(IpResolver*, const std::vector<IpInfo>& addresses) override {
    std::string line = "resolved";
    for (const IpInfo& a : addresses)
      line += std::string(" ") + a.getEndpointText();
    events.push_back(line);
  }
  void resolveFailed(IpResolver*, const plat::Exception& error) override {
    events.push_back(std::string("failed ") + error.typeName() + ": " + error.str());
  }
  void resolveDone(IpResolver*) override { events.push_back("done"); }
};

class IpResolverTest : public ::testing::Test {
 protected:
  // Runs the loop until every recorder has n events (or 10 s pass).
  void runUntil(const std::vector<std::pair<Recorder*, size_t>>& wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // True once every listed recorder holds at least its count of events.
    auto done = [&] {
      for (auto& [r, n] : wanted)
        if (r->events.size() < n) return false;
      return true;
    };
    // Waits up to 50 ms for each message, and the 10 s deadline makes a hung resolver fail the
    // checks instead of hanging the test.
    while (!done() && std::chrono::steady_clock::now() < end)
      manager.getMessage(nullptr, 50);
  }

  FdManager manager;
};

TEST_F(IpResolverTest, NumericAddressesAnswerThroughTheLoop) {
  IpResolverViaThread resolver;
  Recorder v4, v6, other;
  resolver.resolve(&v4, "192.0.2.1", 80, 0);
  resolver.resolve(&v6, "[::1]", 443, AF_INET6);
  // The other family goes to the worker, which finds no address of it.
  resolver.resolve(&other, "192.0.2.1", 80, AF_INET6);
  EXPECT_TRUE(v4.events.empty());  // never from inside resolve
  // Only the third request is pending. The two numeric requests whose family suits (family 0 takes
  // either) do not count, and they too are answered only through the loop.
  EXPECT_EQ(resolver.pendingCount(), 1);
  runUntil({{&v4, 1}, {&v6, 1}, {&other, 1}});
  EXPECT_EQ(v4.events, std::vector<std::string>{"resolved 192.0.2.1::80"});
  EXPECT_EQ(v6.events, std::vector<std::string>{"resolved [::1]::443"});
  // Finding no address of the asked family is a resolved with an empty list, not a failure.
  EXPECT_EQ(other.events, std::vector<std::string>{"resolved"});
  EXPECT_EQ(resolver.pendingCount(), 0);
}

TEST_F(IpResolverTest, NamesAnswerInOrderAndCancelDropsOne) {
  IpResolverViaThread resolver;
  Recorder first, second, third;
  resolver.resolve(&first, "localhost", 1, AF_INET);
  resolver.resolve(&second, "localhost", 2, AF_INET);
  resolver.resolve(&third, "localhost", 3, AF_INET);
  resolver.cancel(&second);
  runUntil({{&first, 1}, {&third, 1}});
  EXPECT_EQ(first.events, std::vector<std::string>{"resolved 127.0.0.1::1"});
  EXPECT_EQ(third.events, std::vector<std::string>{"resolved 127.0.0.1::3"});
  // One more turn of the loop shows that the cancelled request gets no late answer.
  manager.getMessage(nullptr, 20);
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(resolver.pendingCount(), 0);
}

TEST_F(IpResolverTest, OverlongNameIsRefusedNotCut) {
  // kMaxHostLength characters is the limit, and one more is refused whole. resolveHost throws, and
  // the resolver does not count the request as pending but reports the failure through the loop.
  const std::string longest(IpResolver::kMaxHostLength, 'a');
  const std::string tooLong = longest + "a";
  std::vector<IpInfo> out;
  EXPECT_THROW(resolveHost(out, tooLong.c_str(), 80, 0), IpResolver::IpResolveException);

  IpResolverViaThread resolver;
  Recorder r;
  resolver.resolve(&r, tooLong.c_str(), 80, 0);
  EXPECT_EQ(resolver.pendingCount(), 0);
  runUntil({{&r, 1}});
  EXPECT_EQ(r.events, std::vector<std::string>{"failed IpResolve: Host name too long"});
}

TEST_F(IpResolverTest, DestroyingTellsWaitingRequestsDone) {
  Recorder a, b;
  {
    IpResolverViaThread resolver;
    resolver.resolve(&a, "localhost", 1, 0);
    resolver.resolve(&b, "localhost", 2, 0);
  }
  // Both got done already while the resolver was destroyed, with no loop run afterwards.
  EXPECT_EQ(a.events, std::vector<std::string>{"done"});
  EXPECT_EQ(b.events, std::vector<std::string>{"done"});
}

struct FailingResolver : IpResolverViaThread {
  int launches = 0;
  // Counts each launch and always fails, so the test can see how many workers the resolver tried
  // to start.
  void launch() override {
    launches++;
    throw plat::Exception("no threads today");
  }
};

TEST_F(IpResolverTest, LaunchFailureFailsWaitingRequestsLater) {
  FailingResolver resolver;
  Recorder a, b;
  resolver.resolve(&a, "localhost", 1, 0);
  resolver.resolve(&b, "localhost", 2, 0);  // joins the failing batch without a second launch
  EXPECT_TRUE(a.events.empty());
  EXPECT_EQ(resolver.launches, 1);
  runUntil({{&a, 1}, {&b, 1}});
  const std::string failure = "failed IpResolve: Comms failure to IpResolveServer";
  EXPECT_EQ(a.events, std::vector<std::string>{failure});
  EXPECT_EQ(b.events, std::vector<std::string>{failure});
  // A failed batch does not poison the resolver: the next name launches again.
  resolver.resolve(&a, "localhost", 3, 0);  // the next name tries again
  EXPECT_EQ(resolver.launches, 2);
  runUntil({{&a, 2}});
}

TEST_F(IpResolverTest, PoolGrowsToThreeThenRetiresIdleOnes) {
  IpResolverMgr pool;
  std::vector<Recorder> recorders(5);
  std::vector<IpResolverViaThread*> used;
  for (int i = 0; i < 4; i++) {
    IpResolverViaThread* r = pool.getResolver();
    r->resolve(&recorders[i], "localhost", i + 1, 0);
    used.push_back(r);
  }
  // The pool stops at three resolvers. The fourth request goes to the first one, which then has
  // two pending.
  EXPECT_EQ(pool.size(), 3);
  EXPECT_NE(used[0], used[1]);
  EXPECT_NE(used[1], used[2]);
  EXPECT_EQ(used[3], used[0]);  // all busy alike: the first is the least busy
  EXPECT_EQ(used[0]->pendingCount(), 2);
  runUntil({{&recorders[0], 1}, {&recorders[1], 1}, {&recorders[2], 1}, {&recorders[3], 1}});
  // Once every answer is in, retiring idle resolvers leaves one, and retireIdle returns false on
  // both calls.
  EXPECT_FALSE(pool.retireIdle());
  EXPECT_EQ(pool.size(), 1);
  EXPECT_FALSE(pool.retireIdle());
}

// Each thread that runs a loop takes its resolvers from a pool of its own, whose answers come
// on that thread's loop.
TEST_F(IpResolverTest, EveryThreadHasItsOwnPool) {
  Recorder here;
  IpResolverViaThread* mine = getIpResolver();
  mine->resolve(&here, "localhost", 1, AF_INET);
  runUntil({{&here, 1}});
  EXPECT_EQ(here.events, std::vector<std::string>{"resolved 127.0.0.1::1"});

  IpResolverViaThread* theirs = nullptr;
  std::vector<std::string> events;
  std::thread other([&] {
    // This thread runs its own loop, so getIpResolver gives it a resolver from its own pool, and
    // the answer arrives on this loop.
    FdManager loop;
    Recorder there;
    theirs = getIpResolver();
    theirs->resolve(&there, "localhost", 2, AF_INET);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (there.events.empty() && std::chrono::steady_clock::now() < end)
      loop.getMessage(nullptr, 50);
    // Copied out because the recorder lives only inside the thread.
    events = there.events;
  });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(events, std::vector<std::string>{"resolved 127.0.0.1::2"});
}

}  // namespace
}  // namespace io
