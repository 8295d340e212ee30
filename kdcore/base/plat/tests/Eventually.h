// Waits in real time for a condition that another thread or process brings about, for tests
// whose thread has no loop to run meanwhile (those use their loop's runUntil), and waits on
// progress for tests of work that takes as long as the machine is slow.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace plat::test {

// How long a test waits for something before it gives up. Generous: a CI machine running the
// whole suite in parallel under sanitizers is many times slower than a desk, and a test that
// passes never waits for it.
constexpr int kWaitCapMs = 60000;
// A wait on progress ends when nothing has moved for kStallCapMs, and after kProgressCapMs at
// most, whatever still moves.
constexpr int kStallCapMs = kWaitCapMs;
constexpr int kProgressCapMs = 600000;

// Checks the condition every 10 ms until it holds or timeoutMs pass; the condition's value at
// the end.
template <typename F>
bool eventually(F&& done, int timeoutMs = kWaitCapMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Calls step() until count() reaches target, for as long as count() keeps growing. A failure
// names the bound that ended it and the last count.
template <typename Count, typename Step>
::testing::AssertionResult whileGrowing(Count&& count, int64_t target, Step&& step,
                                        int stallMs = kStallCapMs, int capMs = kProgressCapMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto grew = start;
  int64_t now = count(), most = now;
  while (now < target) {
    const auto t = Clock::now();
    if (t - grew >= std::chrono::milliseconds(stallMs))
      return ::testing::AssertionFailure()
             << now << " of " << target << ", with no growth for " << stallMs / 1000 << " s";
    if (t - start >= std::chrono::milliseconds(capMs))
      return ::testing::AssertionFailure()
             << now << " of " << target << ", still growing at " << capMs / 1000 << " s, the cap";
    step();
    now = count();
    if (now > most) {
      most = now;
      grew = Clock::now();
    }
  }
  return ::testing::AssertionSuccess();
}

// whileGrowing for tests whose thread has no loop to run: checks every 10 ms.
template <typename Count>
::testing::AssertionResult eventuallyReaches(Count&& count, int64_t target) {
  return whileGrowing(count, target,
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

}  // namespace plat::test
