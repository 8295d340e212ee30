// Suspend and resume, told to callbacks on the thread that started the monitor.
//
// The monitor is process-wide: the login manager's signals, served by the starting thread's
// event manager, call the callbacks in list order from that thread's loop. Owners add and remove
// their own entries on that thread.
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
