/*
 * Each End models one side of the link. Its send turns a datagram into a departure time at its
 * direction's bottleneck, drops it when the queue is full or by chance, and puts the survivors
 * into the peer's in-transit map, keyed by arrival time. The peer's timer moves due datagrams to
 * its ready queue and tells its handler, which takes them with receive. A direction's stats live
 * with the sending end, but the receiving end adds the deliveries. SimClock runs these timers in
 * simulated time by jumping a manual clock to the next due timer.
 */
#include <io/testing/LossyLink.h>

#include <plat/time.h>

#include <algorithm>

namespace io::testing {

namespace {
using plat::kTicksPerMs;
using plat::kTicksPerSecond;
}  // namespace

// One direction's state, kept by the end that sends in that direction.
struct LossyLink::Direction {
  LinkConfig config;
  LinkStats stats;
  int64_t freeAt = 0;                         // the bottleneck is busy until then
  // Entries are pruned only in send, once their departure time has passed; queuedBytes is the sum
  // of their sizes.
  std::deque<std::pair<int64_t, int>> queue;  // departure time and size of queued datagrams
  int queuedBytes = 0;
};

class LossyLink::End : public Dgram, private plat::Timer::Callback {
 public:
  End(const LinkConfig& out, uint64_t seed, const char* name, const char* peerName)
      : random(seed, true), name(name), peerName(peerName) {
    outgoing.config = out;
  }

  // Example: at a rate of 1,000,000 bytes per second, a 1000-byte datagram holds the bottleneck
  // for a millisecond's worth of ticks, counted from now or from when the previous datagram
  // leaves, whichever is later.
  void send(const PacketBufs& bufs) override {
    std::string d;
    for (int i = 0; i < bufs.count; ++i)
      d.append(reinterpret_cast<const char*>(bufs.bufs[i].data), bufs.bufs[i].length);
    const LinkConfig& c = outgoing.config;
    if (static_cast<int>(d.size()) > c.maxPayload) throw DgramFragException();
    int64_t now = plat::monotonicNow();
    ++outgoing.stats.sent;
    // Datagrams that have already left the bottleneck are dropped from the count first, so the
    // bound applies only to what still waits at now.
    while (!outgoing.queue.empty() && outgoing.queue.front().first <= now) {
      outgoing.queuedBytes -= outgoing.queue.front().second;
      outgoing.queue.pop_front();
    }
    // A queue drop is not charged to the bottleneck. With queueBytes at 0 nothing is dropped here.
    if (c.queueBytes > 0 && outgoing.queuedBytes + static_cast<int>(d.size()) > c.queueBytes) {
      ++outgoing.stats.queueDrops;
      return;
    }
    int64_t start = std::max(now, outgoing.freeAt);
    int64_t transmit = c.rate > 0 ? int64_t(d.size()) * kTicksPerSecond / c.rate : 0;
    outgoing.freeAt = start + transmit;
    outgoing.queue.emplace_back(outgoing.freeAt, static_cast<int>(d.size()));
    outgoing.queuedBytes += static_cast<int>(d.size());
    // A lost datagram has already taken its slot in the queue and its transmit time, so loss does
    // not free capacity for later datagrams.
    if (chance(c.loss)) {
      ++outgoing.stats.lost;
      return;
    }
    int64_t arrival = outgoing.freeAt + c.delay;
    // A held-back datagram can be overtaken by later ones whose arrival falls before its arrival
    // plus reorderDelay.
    if (chance(c.reorder)) {
      ++outgoing.stats.reordered;
      arrival += c.reorderDelay;
    }
    // The copy arrives one tick after the original. It is passed first because d is moved into the
    // second call.
    if (chance(c.duplicate)) {
      ++outgoing.stats.duplicated;
      peer->arrive(arrival + 1, d);
    }
    peer->arrive(arrival, std::move(d));
  }

  // The returned pointer stays valid only until the next receive, which overwrites current.
  Packet receive() override {
    if (ready.empty()) return Packet{};
    current = std::move(ready.front());
    ready.pop_front();
    // An empty datagram still has a place.
    return Packet{static_cast<int>(current.size()),
                  reinterpret_cast<const uint8_t*>(current.c_str())};
  }

  void setHandler(DgramHandler* h) override {
    handler = h;
    // Datagrams that arrived before there was a handler are announced from a zero-delay timer, not
    // from inside this call.
    if (handler && !ready.empty()) timer.start(0);
  }
  const char* getPeerName() override { return peerName; }
  const char* getLocalEndpoint() override { return name; }
  int getMaxPayload() override { return outgoing.config.maxPayload; }
  int getPayloadEstimate() override { return estimate; }
  // The estimate only grows; a smaller n is ignored.
  void setPayloadEstimate(int n) override { estimate = std::max(estimate, n); }
  int64_t getRtt() override { return rtt; }
  void setRtt(int64_t r) override { rtt = r; }
  int64_t getBandwidth() override { return outgoing.config.rate > 0 ? outgoing.config.rate : -1; }

  Direction outgoing;
  End* peer = nullptr;

 private:
  // A p at or below zero returns without drawing, so settings left at zero do not shift the random
  // sequence used by the other choices.
  bool chance(double p) {
    if (p <= 0) return false;
    return random.readUniform(0) < p * 4294967296.0;
  }

  void arrive(int64_t at, std::string d) {
    inTransit.emplace(at, std::move(d));
    arm();
  }

  // The timer aims at the earliest arrival. It is restarted only when it is idle or would fire
  // later than that, so a new earlier arrival pulls it forward.
  void arm() {
    if (inTransit.empty()) return;
    int64_t wait = std::max<int64_t>(inTransit.begin()->first - plat::monotonicNow(), 0);
    int ms = plat::ticksToWaitMs(wait);
    if (!timer.isRunning() || timer.timeLeft() > int64_t(ms) * kTicksPerMs) timer.start(ms);
  }

  bool timerFired(plat::Timer*) override {
    int64_t now = plat::monotonicNow();
    // Arrivals are counted in the peer's outgoing stats, because the peer sent them.
    while (!inTransit.empty() && inTransit.begin()->first <= now) {
      auto first = inTransit.begin();
      ++peer->outgoing.stats.delivered;
      peer->outgoing.stats.bytesDelivered += static_cast<int64_t>(first->second.size());
      ready.push_back(std::move(first->second));
      inTransit.erase(first);
    }
    if (handler && !ready.empty()) handler->dgramReadable(this);
    // A handler that yielded is told again on the next pass.
    if (handler && !ready.empty())
      timer.start(0);
    else
      arm();
    return false;
  }

  rdr::PseudoRandomStream random;
  const char* name;
  const char* peerName;
  // Equal arrival times keep their insertion order, because a multimap inserts at the end of an
  // equal range.
  std::multimap<int64_t, std::string> inTransit;
  std::deque<std::string> ready;
  std::string current;
  DgramHandler* handler = nullptr;
  plat::Timer timer{this};
  int estimate = 0;
  int64_t rtt = 0;
};

LossyLink::LossyLink(const LinkConfig& aToB, const LinkConfig& bToA, uint64_t seed) {
  ends_[0] = new End(aToB, seed, "link:a", "link:b");
  // The two directions get seeds one apart, so they draw different sequences.
  ends_[1] = new End(bToA, seed + 1, "link:b", "link:a");
  ends_[0]->peer = ends_[1];
  ends_[1]->peer = ends_[0];
}

LossyLink::~LossyLink() {
  delete ends_[0];
  delete ends_[1];
}

Dgram* LossyLink::a() {
  return ends_[0];
}

Dgram* LossyLink::b() {
  return ends_[1];
}

// direction indexes the array directly: 0 is a to b, 1 is b to a.
const LinkStats& LossyLink::stats(int direction) const {
  return ends_[direction]->outgoing.stats;
}

LinkConfig& LossyLink::config(int direction) {
  return ends_[direction]->outgoing.config;
}

SimClock::SimClock(int64_t start) : clock_(start) {}

void SimClock::runFor(int64_t ticks) {
  int64_t end = now() + ticks;
  while (step(end)) {
  }
}

// Example: now 0, end at 50 ms, next timer due in 20 ms: the clock moves to 20 ms and the next
// step fires it. A negative wait means no timer is due, so the clock jumps straight to end.
bool SimClock::step(int64_t end) {
  int ms = timers_.processTimers();
  if (ms == 0) return true;
  int64_t next = ms < 0 ? end : now() + int64_t(ms) * kTicksPerMs;
  if (next >= end) {
    // The clock never moves backwards. Timers due at end are fired, and stepping goes on only if
    // something is due again at once.
    clock_.set(std::max(end, now()));
    return timers_.processTimers() == 0;
  }
  clock_.set(next);
  return true;
}

}  // namespace io::testing
