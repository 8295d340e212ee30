// Timers of a thread's event loop.
//
// A Timer belongs to the TimerManager of the thread that started it. Due times are kept in
// 100-ns ticks of the monotonic clock, ordered by due time and, for equal times, by start order,
// in a binary heap (the first timer is found at once; start and stop cost log n). The loop asks
// the manager how long it may sleep and, after each wake-up, fires what is due. A callback that
// returns true re-arms its timer with the same interval without drifting; when the clock jumps more
// than 240 s past the earliest due time, every timer restarts from now instead of all firing at
// once.
//
// Owner thread only (checked in debug builds): a timer is started, stopped and destroyed on the
// thread whose manager it runs on; other threads use that thread's Kicker or message queue.

#pragma once

#include <plat/CircularVector.h>
#include <plat/OwnerThread.h>
#include <plat/time.h>

#include <cstdint>
#include <vector>

namespace plat {

class TimerManager;

class Timer {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // True re-arms the timer with its interval. The callback may start or stop any timer, its
    // own included; it may destroy its own timer only when it returns false.
    virtual bool timerFired(Timer* timer) = 0;
  };

  explicit Timer(Callback* callback) : callback_(callback) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // (Re)starts the timer on the calling thread's manager; negative counts as 0. A timer
  // started while others fire never fires in the same pass.
  void start(int ms);
  void stop();

  bool isRunning() const { return manager_ != nullptr; }
  int intervalMs() const { return intervalMs_; }
  // Due time minus now, in 100-ns ticks; meaningful while running.
  int64_t timeLeft() const;

 private:
  friend class TimerManager;

  static constexpr size_t kNotPending = ~size_t{0};

  size_t heapIndex_ = kNotPending;
  uint64_t seq_ = 0;  // start order, breaks ties of due_
  int64_t due_ = 0;
  int intervalMs_ = 0;
  Callback* const callback_;
  TimerManager* manager_ = nullptr;  // set while pending or queued to fire
};

class TimerManager {
 public:
  static constexpr int64_t kClockJumpLimit = 240 * kTicksPerSecond;

  // Installs itself as the thread's manager; a thread that has one already needs nested.
  explicit TimerManager(bool nested = false);
  virtual ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // The thread's manager (a fatal assertion when there is none).
  static TimerManager& current();
  // The thread's manager, or null.
  static TimerManager* threadInstance();

  // Milliseconds until the first timer, rounded up: 0 when due, -1 when none is pending,
  // at most INT_MAX.
  int msToNextTimer();

  // Fires what is due. Returns -1 when no timer is pending, the milliseconds to the first one
  // when none is due yet, 0 after firing.
  int processTimers();

  bool hasPending() const { return !heap_.empty(); }

 private:
  friend class Timer;

  // Reads the clock into now; false (after restarting every timer) when it jumped.
  bool checkClock(int64_t* now);
  void add(Timer* timer, int ms);
  void remove(Timer* timer);
  // Makes the timer pending, after every pending timer that is due no later than it.
  void insert(Timer* timer);
  void unlink(Timer* timer);
  void siftUp(size_t i);
  void siftDown(size_t i);
  void place(Timer* timer, size_t i);
  // Firing order: by due time, then by start order.
  static bool earlier(const Timer* a, const Timer* b);

  OwnerThread owner_;
  std::vector<Timer*> heap_;
  uint64_t nextSeq_ = 0;
  CircularVector<Timer*> firing_;
  TimerManager* previous_;
};

}  // namespace plat
