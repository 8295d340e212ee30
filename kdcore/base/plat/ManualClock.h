// A hand-driven monotonic clock for tests.
//
// While a ManualClock exists, plat::monotonicNow() in every thread reads it instead of the
// system clock, so timers, time-outs and clock jumps can be tested without waiting. At most one
// exists at a time. plat::sleepMs() still sleeps in real time between readings, so under a
// manual clock it returns only once another thread has advanced the clock far enough.

#pragma once

#include <plat/time.h>

#include <cstdint>

namespace plat {

class ManualClock {
 public:
  // Starts at the monotonic clock's current reading, so time never runs backwards.
  ManualClock();
  explicit ManualClock(int64_t start);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t now() const;
  void set(int64_t ticks);
  void advance(int64_t ticks);
  void advanceMs(int64_t ms) { advance(ms * kTicksPerMs); }
};

}  // namespace plat
