/*
 * Exercises TimerManager against a ManualClock, so time moves only when a test calls advance. Each
 * test starts FnTimer objects on the fixture's manager, advances the clock, then calls
 * processTimers or msToNextTimer and checks firing order, counts, timeLeft and logged records. The
 * fixture routes the TimerManager log source into a process-wide collecting destination and
 * empties it first, so a test sees only its own records.
 */
#include <plat/LogSrc.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using plat::Timer;
using plat::TimerManager;

// Timer intervals are given in milliseconds while the clock counts ticks, so advances are written
// as multiples of kMs.
constexpr int64_t kMs = plat::kTicksPerMs;

plat::test::CollectDest& collect() {
  // Never deleted, so the destination stays valid for every test in the process.
  static auto* dest = new plat::test::CollectDest("collect");
  return *dest;
}

// The monotonic clock stands still unless a test moves it.
class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops records left behind by an earlier test.
    collect().take();
    plat::applyLogParameter("TimerManager:collect:100");
  }
  void TearDown() override { plat::applyLogParameter(""); }

  // Declared before manager, so it is built first and destroyed last.
  plat::ManualClock clock{1000 * kMs};
  TimerManager manager;
};

// A timer whose callback runs a function and answers whether to repeat.
struct FnTimer : Timer::Callback {
  std::function<bool()> fn;
  Timer timer{this};
  int fired = 0;
  explicit FnTimer(std::function<bool()> f = [] { return false; }) : fn(std::move(f)) {}
  bool timerFired(Timer*) override {
    ++fired;
    return fn();
  }
};

// early is due at 50 ms and fires first; a, b and c share the 100 ms due time and fire in the
// order they were started.
TEST_F(Timers, EqualDueTimesFireInStartOrder) {
  std::vector<int> order;
  FnTimer a([&] {
    order.push_back(1);
    return false;
  });
  FnTimer b([&] {
    order.push_back(2);
    return false;
  });
  FnTimer c([&] {
    order.push_back(3);
    return false;
  });
  FnTimer early([&] {
    order.push_back(0);
    return false;
  });
  a.timer.start(100);
  b.timer.start(100);
  c.timer.start(100);
  early.timer.start(50);
  clock.advance(100 * kMs);
  EXPECT_EQ(manager.processTimers(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(manager.processTimers(), -1);
}

// Started for 1000 ms and fired at 1300, the next due time keeps the phase at 2000, so 700 ms are
// left. Fired next at 3500, 1500 ms behind a 1000 ms interval, it is rescheduled a full interval
// from now.
TEST_F(Timers, RepeatingTimerKeepsItsPhaseUnlessItFellAWholeIntervalBehind) {
  FnTimer t([] { return true; });
  t.timer.start(1000);
  clock.advance(1300 * kMs);  // delayed by 300 ms
  manager.processTimers();
  EXPECT_EQ(t.fired, 1);
  EXPECT_EQ(t.timer.timeLeft(), 700 * kMs);

  clock.advance(700 * kMs + 1500 * kMs);  // delayed by 1500 ms
  manager.processTimers();
  EXPECT_EQ(t.fired, 2);
  EXPECT_EQ(t.timer.timeLeft(), 1000 * kMs);
}

TEST_F(Timers, TimerStoppedByAnotherCallbackInTheSamePassDoesNotFire) {
  FnTimer victim;
  FnTimer killer([&] {
    victim.timer.stop();
    return false;
  });
  // killer is started first, so with equal due times it runs first, and its stop removes victim
  // before victim's turn.
  killer.timer.start(10);
  victim.timer.start(10);
  clock.advance(10 * kMs);
  manager.processTimers();
  EXPECT_EQ(killer.fired, 1);
  EXPECT_EQ(victim.fired, 0);
  EXPECT_FALSE(victim.timer.isRunning());
}

TEST_F(Timers, TimersStartedWhileFiringWaitForTheNextPass) {
  FnTimer later;
  FnTimer self([&] { return false; });
  int selfRuns = 0;
  self.fn = [&] {
    if (++selfRuns == 1) {
      self.timer.start(0);  // restarts itself: the result does not re-arm it again
      later.timer.start(0);
    }
    return true;
  };
  self.timer.start(0);
  // Timers armed during a pass, self's own restart included, wait for the next pass even though
  // they are already due.
  EXPECT_EQ(manager.processTimers(), 0);
  EXPECT_EQ(self.fired, 1);
  EXPECT_EQ(later.fired, 0);
  EXPECT_EQ(self.timer.intervalMs(), 0);
  EXPECT_EQ(manager.processTimers(), 0);
  EXPECT_EQ(later.fired, 1);
  EXPECT_EQ(self.fired, 2);
}

TEST_F(Timers, ClockJumpRestartsEveryTimerFromNow) {
  FnTimer a, b;
  a.timer.start(1000);
  b.timer.start(5000);
  // One tick past the jump limit beyond a's due time: msToNextTimer already notices the jump, logs
  // it and restarts each timer with its full interval instead of firing it.
  clock.advance(1000 * kMs + TimerManager::kClockJumpLimit + 1);
  EXPECT_EQ(manager.msToNextTimer(), 1000);
  EXPECT_EQ(collect().take(),
            (std::vector<plat::test::LogRecord>{
                {30, "TimerManager", "Time has jumped forwards - restarting timers"}}));
  EXPECT_EQ(b.timer.timeLeft(), 5000 * kMs);
  EXPECT_EQ(a.fired + b.fired, 0);

  // Just within the limit, the timers are merely late.
  clock.advance(1000 * kMs + TimerManager::kClockJumpLimit);
  manager.processTimers();
  EXPECT_TRUE(collect().take().empty());
  EXPECT_EQ(a.fired + b.fired, 2);
}

TEST_F(Timers, MillisecondsToTheNextTimer) {
  EXPECT_EQ(manager.msToNextTimer(), -1);
  EXPECT_EQ(manager.processTimers(), -1);
  FnTimer t;
  t.timer.start(1);
  clock.advance(5000);  // 0.5 ms left
  // The remaining half millisecond rounds up to 1 rather than down to 0.
  EXPECT_EQ(manager.msToNextTimer(), 1);
  EXPECT_EQ(manager.processTimers(), 1);
  clock.advance(20000);
  // Past its due time the wait is 0.
  EXPECT_EQ(manager.msToNextTimer(), 0);
  t.timer.start(INT_MAX);
  // A restart replaces the running due time, and INT_MAX comes back unclamped.
  EXPECT_EQ(manager.msToNextTimer(), INT_MAX);
  t.timer.start(-5);
  EXPECT_EQ(manager.msToNextTimer(), 0);
}

// After a false return the pass does not touch the timer again, so the callback may delete it.
TEST_F(Timers, CallbackMayDestroyItsOwnTimerWhenItReturnsFalse) {
  struct Owner : Timer::Callback {
    Timer* timer = new Timer(this);
    bool timerFired(Timer* t) override {
      delete timer;
      timer = nullptr;
      return false;
    }
  } owner;
  owner.timer->start(0);
  manager.processTimers();
  EXPECT_EQ(owner.timer, nullptr);
}

TEST_F(Timers, DestroyingTheManagerStopsItsTimers) {
  FnTimer pending;
  {
    // A manager built with the nested flag becomes current while it lives, so the timer started
    // here joins it; its destructor stops that timer and current falls back to the fixture's
    // manager.
    TimerManager inner(true);
    pending.timer.start(10);
    EXPECT_EQ(&TimerManager::current(), &inner);
  }
  EXPECT_FALSE(pending.timer.isRunning());
  EXPECT_EQ(&TimerManager::current(), &manager);
}

TEST_F(Timers, ManyTimersStaySorted) {
  std::vector<int> order;
  std::vector<std::unique_ptr<FnTimer>> timers;
  const int delays[] = {50, 10, 30, 10, 90, 0, 30, 70, 10};
  for (int i = 0; i < 9; ++i) {
    timers.push_back(std::make_unique<FnTimer>([&order, i] {
      order.push_back(i);
      return false;
    }));
    timers.back()->timer.start(delays[i]);
  }
  // After these two calls the due times are 5 at 0, 2 at 5, 1, 3 and 8 at 10, 6 at 30, 0 at 50 and
  // 7 at 70; the 10 ms ties keep start order and the stopped timer never fires.
  timers[4]->timer.stop();
  timers[2]->timer.start(5);
  clock.advance(100 * kMs);
  manager.processTimers();
  EXPECT_EQ(order, (std::vector<int>{5, 2, 1, 3, 8, 6, 0, 7}));
}

TEST(TimersDeathTest, SecondManagerNeedsTheNestedFlag) {
  // A second manager without the nested flag, while one exists, fails the assertion whose text is
  // matched.
  EXPECT_DEATH(
      {
        TimerManager first;
        TimerManager second;
      },
      "nested \\|\\| !thrInst");
}

}  // namespace
