/*
 * Tests a simulated two-ended datagram link driven by a SimClock. Each test sets per-direction
 * rate, delay, queue limit, loss, duplication and reordering in LinkConfig, sends through end a,
 * and checks what a Receiver on end b read and at what simulated time. The test then checks the
 * counters in stats(0), which these tests use for traffic sent from a. sendText and Receiver are
 * shared by all tests, and the clock only moves inside runFor or runUntil.
 */
#include <io/testing/LossyLink.h>

#include <plat/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace io::testing {
namespace {

// Ticks per millisecond; link delays, arrival times and runFor spans here are all in ticks.
constexpr int64_t kMs = plat::kTicksPerMs;

struct Arrival {
  int64_t at;
  std::string data;
};

// Reads at most perCall datagrams each time it is told, noting when each arrived.
struct Receiver : DgramHandler {
  // Arrival times come from the shared SimClock, so they compare directly with a start time taken
  // from the same clock.
  explicit Receiver(SimClock& sim) : sim(sim) {}
  void dgramReadable(Dgram* from) override {
    for (int i = 0; i < perCall; ++i) {
      Packet p = from->receive();
      if (!p.data) return;
      got.push_back({sim.now(), std::string(reinterpret_cast<const char*>(p.data), p.length)});
    }
  }
  SimClock& sim;
  int perCall = 1000;
  std::vector<Arrival> got;
};

// Points a single-buffer Packet at the string's own bytes and sends it as one datagram.
void sendText(Dgram* d, const std::string& s) {
  Packet p{static_cast<int>(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
  d->send(PacketBufs{1, &p});
}

TEST(LossyLink, RateAndDelay) {
  SimClock sim;
  LinkConfig c;
  c.rate = 100000;  // 1000 bytes take 10 ms
  c.delay = 50 * kMs;
  LossyLink link(c, LinkConfig{});
  Receiver r(sim);
  link.b()->setHandler(&r);
  int64_t t0 = sim.now();
  for (int i = 0; i < 5; ++i)
    sendText(link.a(), std::string(1000, char('a' + i)));
  sim.runFor(1000 * kMs);
  ASSERT_EQ(r.got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Serialising 1000 bytes at 100000 bytes/s takes 10 ms, and packets queue behind each other,
    // so packet i lands at 10*(i+1) + 50 ms: 60 ms for the first and 100 ms for the fifth.
    EXPECT_EQ(r.got[i].at - t0, (10 * (i + 1) + 50) * kMs) << i;
    EXPECT_EQ(r.got[i].data[0], 'a' + i);
  }
  EXPECT_EQ(link.stats(0).delivered, 5);
  EXPECT_EQ(link.stats(0).bytesDelivered, 5000);
  EXPECT_EQ(link.a()->getBandwidth(), 100000);
  // End b was built with a default config, whose rate reads back as -1.
  EXPECT_EQ(link.b()->getBandwidth(), -1);
  EXPECT_STREQ(link.a()->getPeerName(), "link:b");
}

TEST(LossyLink, FullQueueDropsAndOversizeIsRefused) {
  SimClock sim;
  LinkConfig c;
  c.rate = 100000;
  c.queueBytes = 3000;
  c.maxPayload = 1200;
  LossyLink link(c, c);
  Receiver r(sim);
  link.b()->setHandler(&r);
  for (int i = 0; i < 5; ++i)
    sendText(link.a(), std::string(1000, 'x'));
  // With 3000 queued bytes allowed, three 1000-byte datagrams fit and the last two are dropped on
  // entry.
  EXPECT_EQ(link.stats(0).queueDrops, 2);
  sim.runFor(15 * kMs);  // one has left the queue
  sendText(link.a(), std::string(1000, 'y'));
  EXPECT_EQ(link.stats(0).queueDrops, 2);
  // 1201 bytes exceeds maxPayload 1200, so the send is refused with an exception rather than
  // counted as a drop.
  EXPECT_THROW(sendText(link.a(), std::string(1201, 'z')), DgramFragException);
  sim.runFor(100 * kMs);
  // Three queued before the drops plus the 'y' sent after room appeared.
  EXPECT_EQ(r.got.size(), 4u);
}

TEST(LossyLink, LossReorderAndDuplicationAtTheirRates) {
  SimClock sim;
  LinkConfig c;
  c.delay = 10 * kMs;
  c.loss = 0.1;
  c.duplicate = 0.2;
  c.reorder = 0.3;
  c.reorderDelay = 3 * kMs;
  LossyLink link(c, LinkConfig{}, 7);
  Receiver r(sim);
  r.perCall = 1;  // a handler that yields is told again
  link.b()->setHandler(&r);
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    sendText(link.a(), std::to_string(i));
    sim.runFor(1 * kMs);
  }
  sim.runFor(100 * kMs);
  const LinkStats& st = link.stats(0);
  EXPECT_NEAR(st.lost, n * 0.1, n * 0.02);
  EXPECT_NEAR(st.duplicated, (n - st.lost) * 0.2, n * 0.03);
  EXPECT_NEAR(st.reordered, (n - st.lost) * 0.3, n * 0.03);
  // Every datagram that was not lost arrives once, and each duplicate adds one more arrival.
  EXPECT_EQ(static_cast<int64_t>(r.got.size()), n - st.lost + st.duplicated);
  int outOfOrder = 0;
  for (size_t i = 1; i < r.got.size(); ++i)
    outOfOrder += std::stoi(r.got[i].data) < std::stoi(r.got[i - 1].data);
  // A reordered datagram is held 3 ms while sends are 1 ms apart, so later ones overtake it and
  // show up as descents in the sequence.
  EXPECT_GT(outOfOrder, n / 10);
}

TEST(LossyLink, SameSeedSameFate) {
  auto run = [](uint64_t seed) {
    SimClock sim;
    LinkConfig c;
    c.loss = 0.5;
    LossyLink link(c, c, seed);
    Receiver r(sim);
    link.b()->setHandler(&r);
    for (int i = 0; i < 200; ++i)
      sendText(link.a(), std::to_string(i));
    sim.runFor(10 * kMs);
    std::string s;
    for (auto& a : r.got)
      s += a.data + ",";
    return s;
  };
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3), run(4));
}

TEST(LossyLink, MinutesOfSimulatedTimeRunQuickly) {
  SimClock sim;
  LinkConfig c;
  c.rate = 1'000'000;
  c.delay = 20 * kMs;
  LossyLink link(c, c);
  // A ping-pong: each end answers what it gets, for ten simulated minutes.
  struct Echo : DgramHandler {
    void dgramReadable(Dgram* from) override {
      for (Packet p = from->receive(); p.data; p = from->receive()) {
        ++count;
        // Each datagram goes straight back out the end it arrived on, so exactly one is in flight
        // at a time.
        from->send(PacketBufs{1, &p});
      }
    }
    int count = 0;
  } ea, eb;
  link.a()->setHandler(&ea);
  link.b()->setHandler(&eb);
  sendText(link.a(), std::string(1000, 'p'));
  int64_t start = sim.now();
  sim.runFor(600LL * 10'000'000);
  EXPECT_EQ(sim.now() - start, 600LL * 10'000'000);
  // Each leg: 1 ms on the wire, 20 ms of delay, rounded up to whole milliseconds.
  EXPECT_NEAR(ea.count + eb.count, 600000 / 21, 600000 / 21 / 50);
}

}  // namespace
}  // namespace io::testing
