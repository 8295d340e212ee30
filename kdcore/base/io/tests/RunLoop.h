// Drives a test thread's loop until something has happened.

#pragma once

#include <io/FdManager.h>

#include <plat/tests/Eventually.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace io::test {

// Loop steps until done() or timeoutMs pass (real time, or the test's manual clock); the result
// of done() at the end.
inline bool runUntil(FdManager& manager, const std::function<bool()>& done,
                     int timeoutMs = plat::test::kWaitCapMs) {
  const int64_t end = plat::monotonicNow() + timeoutMs * plat::kTicksPerMs;
  while (!done() && plat::monotonicNow() < end)
    manager.getMessage(nullptr, 10);
  return done();
}

// runUntil for ASSERT_TRUE: a failure names what was awaited and the bound.
inline ::testing::AssertionResult awaited(FdManager& manager, const std::string& what,
                                          const std::function<bool()>& done,
                                          int timeoutMs = plat::test::kWaitCapMs) {
  if (runUntil(manager, done, timeoutMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": not within " << timeoutMs << " ms";
}

// Loop steps until done() or realMs of real time, for tests whose manual clock stands still
// meanwhile; the result of done() at the end.
inline bool runUntilReal(FdManager& manager, const std::function<bool()>& done,
                         int realMs = plat::test::kWaitCapMs) {
  const int64_t end = plat::monotonicMs() + realMs;
  while (!done() && plat::monotonicMs() < end)
    manager.getMessage(nullptr, 10);
  return done();
}

// Loop steps for ms milliseconds.
inline void runFor(FdManager& manager, int ms) {
  runUntil(
      manager, [] { return false; }, ms);
}

}  // namespace io::test
