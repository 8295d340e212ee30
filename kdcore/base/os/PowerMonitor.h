// Suspend and resume, told to callbacks on the thread that started the monitor.
//
// The monitor is process-wide: a hidden window ("WinPwrMonitor") registered for power
// messages, made on the starting thread, which must run a loop. Callbacks are called in list
// order; owners add and remove their own entries on that thread.
#pragma once

#include <os/LoginSignals.h>

#include <list>

namespace os {

class PowerMonitor {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void resumed() {}
    virtual void suspending() {}
  };

  static std::list<Callback*>& callbacks();

  // Makes a new monitor and installs it; one already running is destroyed after. factory
  // empty: logind.
  static void start(const LoginSignalsFactory& factory = {});
  static void stop();
  static bool isStarted();
};

}  // namespace os
