// What the login manager tells of this session and the machine: this session becoming active or
// inactive and being locked or unlocked, the machine going to sleep, waking and shutting down.
// The watchers of the session, power and end of the session (os/SessionMonitor.h,
// os/PowerMonitor.h) take these calls directly on their owner's loop.
#pragma once

#include <functional>
#include <memory>

namespace os {

class LoginSignals {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void prepareForSleep(bool sleeping) {}
    virtual void prepareForShutdown(bool shuttingDown) {}
    virtual void sessionActiveChanged(bool active) {}
    virtual void sessionLockChanged(bool locked) {}
  };
  virtual ~LoginSignals() = default;
};

// Makes the source of the signals for a callback, on the calling thread.
using LoginSignalsFactory =
    std::function<std::unique_ptr<LoginSignals>(LoginSignals::Callback* callback)>;

// logind over the system bus ($DBUS_SYSTEM_BUS_ADDRESS moves it), served by the calling
// thread's event manager. Without a bus, or outside a logind session, the session signals (or
// all of them) never come; that is logged, not thrown.
std::unique_ptr<LoginSignals> logindSignals(LoginSignals::Callback* callback);

}  // namespace os
