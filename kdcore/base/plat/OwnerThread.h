// The thread an object belongs to.
//
// Loop objects (event, timer and fd managers, their handlers and timers) are used without locks
// by the thread that made them; other threads reach that thread through a Kicker or its message
// queue. Debug builds check every use; release builds check nothing.

#pragma once

#include <thread>

namespace plat {

class OwnerThread {
 public:
  OwnerThread() : owner_(std::this_thread::get_id()) {}

  // A fatal assertion naming what, when called on another thread than the owner (debug builds).
  void check(const char* what) const {
#ifndef NDEBUG
    if (std::this_thread::get_id() != owner_) failed(what);
#else
    (void)what;
    (void)owner_;
#endif
  }

 private:
  [[noreturn]] static void failed(const char* what) noexcept;

  std::thread::id owner_;
};

}  // namespace plat
