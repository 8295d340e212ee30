// Waits in real time for a condition that another thread or process brings about, for tests
// whose thread has no loop to run meanwhile (those use their loop's runUntil).
#pragma once

#include <chrono>
#include <thread>

namespace plat::test {

// How long a test waits for something before it gives up. Generous: a CI machine running the
// whole suite in parallel under sanitizers is many times slower than a desk, and a test that
// passes never waits for it.
constexpr int kWaitCapMs = 60000;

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

}  // namespace plat::test
