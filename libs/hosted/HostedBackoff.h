// The doubling delay between retries of a cloud operation: 5 s, then twice the last delay up to
// a maximum; back to 5 s after a success, or a minute after scheduleReset.

#pragma once

#include <cstdint>

namespace hosted {

class HostedBackoff {
 public:
  static constexpr int kInitialSecs = 5;
  static constexpr int kResetAfterSecs = 60;

  // The delay to wait now, in seconds.
  int next(int maxSecs);
  void reset();
  // The first call of next a minute from now starts again from the initial delay.
  void scheduleReset();

 private:
  int32_t delay_ = kInitialSecs;
  int64_t resetTime_ = -1;
};

}  // namespace hosted
