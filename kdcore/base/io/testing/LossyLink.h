// An in-memory datagram path for tests and benchmarks: two io::Dgram ends joined by a link with
// a bottleneck rate, a propagation delay, a bounded queue, random loss, reordering and
// duplication, each direction configured on its own. Deliveries run on the thread's timers, so
// under SimClock minutes of simulated traffic take seconds.

#pragma once

#include <io/Dgram.h>

#include <plat/ManualClock.h>
#include <plat/TimerManager.h>

#include <rdr/PseudoRandomStream.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace io::testing {

struct LinkConfig {
  int64_t rate = 0;          // bytes per second through the bottleneck; 0: no limit
  int64_t delay = 0;         // one-way propagation, 100-ns ticks
  int queueBytes = 0;        // bottleneck buffer; a datagram that does not fit is lost; 0: none
  double loss = 0;           // chance that a datagram is lost on the way
  double reorder = 0;        // chance that a datagram is held back by reorderDelay
  int64_t reorderDelay = 0;  // ticks
  double duplicate = 0;      // chance that a datagram arrives twice
  int maxPayload = 1472;     // larger datagrams are refused with DgramFragException
};

struct LinkStats {
  int64_t sent = 0;
  int64_t delivered = 0;
  int64_t bytesDelivered = 0;
  int64_t lost = 0;
  int64_t queueDrops = 0;
  int64_t reordered = 0;
  int64_t duplicated = 0;
};

class LossyLink {
 public:
  // The same seed gives the same losses for the same traffic.
  LossyLink(const LinkConfig& aToB, const LinkConfig& bToA, uint64_t seed = 1);
  ~LossyLink();
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;

  // The ends belong to the link; their users must be gone before it.
  Dgram* a();
  Dgram* b();
  // What was sent from a to b (0) or from b to a (1).
  const LinkStats& stats(int direction) const;
  LinkConfig& config(int direction);

 private:
  class End;
  struct Direction;

  End* ends_[2];
};

// Runs the thread's timers in simulated time: owns a manual clock and the thread's timer
// manager, and advances the clock from one due timer to the next.
class SimClock {
 public:
  explicit SimClock(int64_t start = 10'000'000'000);

  int64_t now() const { return clock_.now(); }
  // Fires every timer due within the next ticks, in order, and ends at now + ticks.
  void runFor(int64_t ticks);
  // Runs until done() holds (checked after each firing) or ticks have passed; whether it held.
  template <typename Done>
  bool runUntil(Done done, int64_t ticks) {
    int64_t end = now() + ticks;
    while (!done()) {
      if (!step(end)) return done();
    }
    return true;
  }

 private:
  // Fires the next due timers, at most up to end; false once end is reached with none due.
  bool step(int64_t end);

  plat::ManualClock clock_;
  plat::TimerManager timers_;
};

}  // namespace io::testing
