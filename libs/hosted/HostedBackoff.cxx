/*
 * Produces retry delays that double from kInitialSecs, each clipped to the caller's maximum; reset
 * returns to the initial delay at once, while scheduleReset sets a monotonic deadline that the
 * next call to next checks.
 */
#include <hosted/HostedBackoff.h>

#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstdint>

namespace hosted {

namespace {
plat::LogSrc vlog("HostedBackoff");
}  // namespace

int HostedBackoff::next(int maxSecs) {
  if (resetTime_ >= 0) {
    bool passed = false;
    // The deadline is checked before the delay is chosen, so the first call after it expires
    // already returns kInitialSecs.
    plat::monotonicNow(resetTime_, &passed);
    if (passed) {
      if (delay_ != kInitialSecs) {
        delay_ = kInitialSecs;
        vlog.debug("[%p] Reset to %ds", static_cast<void*>(this), delay_);
      }
      resetTime_ = -1;
    }
  }
  const int result = std::min(delay_, maxSecs);
  // The clipped value is what doubles: with maxSecs 30 the results are 5, 10, 20, 30, 30, and
  // delay_ stays at 60; large values saturate at INT32_MAX instead of overflowing.
  delay_ = result > INT32_MAX / 2 ? INT32_MAX : result * 2;
  vlog.debug("[%p] Returned %ds (max: %ds)", static_cast<void*>(this), result, maxSecs);
  return result;
}

void HostedBackoff::reset() {
  if (delay_ == kInitialSecs) return;
  delay_ = kInitialSecs;
  resetTime_ = -1;
  vlog.debug("[%p] Reset to %ds", static_cast<void*>(this), kInitialSecs);
}

void HostedBackoff::scheduleReset() {
  if (resetTime_ >= 0) return;
  resetTime_ = plat::monotonicNow() + kResetAfterSecs * plat::kTicksPerSecond;
  vlog.debug("[%p] Reset scheduled, will reset backoff in %ds", static_cast<void*>(this),
             kResetAfterSecs);
}

}  // namespace hosted
