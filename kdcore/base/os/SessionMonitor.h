// Watchers of this session, told on the owner's loop: the login manager's signals arrive through
// the owner's event manager and reach the callback from there. Both are bound to the thread
// that made them, which must have an event manager.
//
// SessionMonitor: this session connecting (becoming the active one at its seat) and
// disconnecting. EndSessionNotifier: the end of the session (the system shutting down) ends the
// owner's message loop with exit code 240, and SIGTERM, the ordinary request to stop, ends it with
// 0; the owner then shuts down in its own time, since the login manager stops a session's
// processes with SIGTERM and waits for them.
#pragma once

#include <os/LoginSignals.h>

#include <plat/EventManager.h>

#include <memory>

namespace os {

class SessionMonitorCallback {
 public:
  virtual ~SessionMonitorCallback() = default;
  virtual void sessionConnectedChanged(bool connected) = 0;
};

class SessionMonitor : private LoginSignals::Callback {
 public:
  // factory empty: logind. Throws what the factory throws.
  explicit SessionMonitor(SessionMonitorCallback* callback,
                          const LoginSignalsFactory& factory = {});
  ~SessionMonitor() override;

 private:
  void sessionActiveChanged(bool active) override;

  SessionMonitorCallback* callback_;
  std::unique_ptr<LoginSignals> signals_;
};

class EndSessionNotifier : private LoginSignals::Callback, private plat::EventHandler {
 public:
  static constexpr int kExitCode = 240;
  static constexpr int kTermExitCode = 0;

  // Catches SIGTERM (process-wide, while a notifier lives) instead of ending the process at
  // once. factory empty: logind. Throws plat::SystemException "eventfd" or "sigaction", or what
  // the factory throws.
  explicit EndSessionNotifier(const LoginSignalsFactory& factory = {});
  ~EndSessionNotifier() override;

 private:
  void prepareForShutdown(bool shuttingDown) override;
  // SIGTERM came.
  void processEvent(int handle) override;
  void endSession(const char* why, int exitCode);

  int termFd_;
  std::unique_ptr<LoginSignals> signals_;
  bool ended_ = false;
};

}  // namespace os
