// Keeping the display and the system awake.
//
// WakeDisplay keeps them awake for a time after each call (the server's desktop calls it on
// connection and on every key or pointer event), unless the parameter "WakeDisplay" is off.
// KeepSystemAwake keeps the display on while it exists. Both belong to the calling thread.
#pragma once

#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace os {

// What keeps a display awake: restarting the idle timers once, and a request held until cleared.
class WakeRequests {
 public:
  virtual ~WakeRequests() = default;
  // The screen saver's idle time starts again. Throws on failure.
  virtual void resetIdle() = 0;
  // Display and system kept on until clear. Throws on failure.
  virtual void set() = 0;
  virtual void clear() = 0;
};

// The X screen saver of $DISPLAY (suspended while set, reset on resetIdle) and a logind idle
// inhibitor held while set. What is missing (no display, no logind) is skipped.
std::unique_ptr<WakeRequests> systemWakeRequests(const char* reason);

class WakeDisplay : public plat::Timer::Callback {
 public:
  // 0: requests held for the period after each call; 1: the idle timers reset at most once per
  // period; 2: nothing.
  enum Mode { kRequests = 0, kResetIdle = 1, kNothing = 2 };

  // requests null: the system's.
  explicit WakeDisplay(const char* reason, std::unique_ptr<WakeRequests> requests = {},
                       Mode mode = kRequests);
  ~WakeDisplay() override;

  void keepAwake(int ms);
  bool timerFired(plat::Timer* timer) override;

  Mode mode() const { return mode_; }

 private:
  void setRequests();
  void release();

  Mode mode_;
  plat::String reason_;
  plat::Timer timer_;
  std::unique_ptr<WakeRequests> request_;  // made on first need
  bool set_ = false;
};

class KeepSystemAwake {
 public:
  explicit KeepSystemAwake(std::unique_ptr<WakeRequests> requests = {});
  ~KeepSystemAwake();
  KeepSystemAwake(const KeepSystemAwake&) = delete;
  KeepSystemAwake& operator=(const KeepSystemAwake&) = delete;

 private:
  std::unique_ptr<WakeRequests> requests_;
};

}  // namespace os
