// What the login manager tells of this session and the machine, and the notifications of
// windows built on it: the stand-in for registering a window for session-change, power and
// end-of-session messages.
//
// A WindowNotification turns the login manager's signals into the messages a registered window
// expects: this session becoming active or inactive and being locked or unlocked into
// WM_WTSSESSION_CHANGE (with this session's id), sleeping and waking into WM_POWERBROADCAST, and
// a shutdown or SIGTERM (how a session's processes are told to go at log-off) into a sent
// WM_ENDSESSION. The signals are served by the creating thread's event manager.
#pragma once

#include <os/WindowSystem.h>

#include <plat/EventManager.h>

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

// WM_POWERBROADCAST events.
inline constexpr int PBT_APMSUSPEND = 4;
inline constexpr int PBT_APMRESUMECRITICAL = 6;
inline constexpr int PBT_APMRESUMESUSPEND = 7;
inline constexpr int PBT_APMRESUMEAUTOMATIC = 18;

// WM_WTSSESSION_CHANGE reasons.
inline constexpr int WTS_CONSOLE_CONNECT = 1;
inline constexpr int WTS_CONSOLE_DISCONNECT = 2;
inline constexpr int WTS_REMOTE_CONNECT = 3;
inline constexpr int WTS_REMOTE_DISCONNECT = 4;
inline constexpr int WTS_SESSION_LOCK = 7;
inline constexpr int WTS_SESSION_UNLOCK = 8;

class WindowNotification : public LoginSignals::Callback, public plat::EventHandler {
 public:
  enum Kind : unsigned { kSession = 1, kPower = 2, kEndSession = 4 };

  // Registers the window for the kinds of messages; factory empty: logind. With kEndSession,
  // SIGTERM is caught (process-wide, while such a registration lives) instead of ending the
  // process at once. Throws what the factory throws.
  WindowNotification(Hwnd hwnd, unsigned kinds, const LoginSignalsFactory& factory = {});
  ~WindowNotification() override;

  void prepareForSleep(bool sleeping) override;
  void prepareForShutdown(bool shuttingDown) override;
  void sessionActiveChanged(bool active) override;
  void sessionLockChanged(bool locked) override;

  // SIGTERM was caught.
  void processEvent(int handle) override;

 private:
  Hwnd hwnd_;
  unsigned kinds_;
  std::unique_ptr<LoginSignals> signals_;
  int termFd_ = -1;  // the process's SIGTERM event while registered for it
};

}  // namespace os
