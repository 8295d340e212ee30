// Watchers of this session, each a hidden window on a thread of its own that hands what it sees
// to the owner's thread through an event of the owner's event manager. Both must be destroyed on
// the thread that made them.
//
// SessionMonitor: this session connecting (becoming the active one at its seat) and
// disconnecting. EndSessionNotifier: the end of the session (log-off, shutdown, SIGTERM) ends
// the owner's message loop with exit code 240, and holds the end off for up to 4.5 s while the
// owner shuts down: destroying the notifier releases it.
#pragma once

#include <os/LoginSignals.h>
#include <os/Window.h>

#include <plat/EventManager.h>
#include <plat/Handle.h>

#include <atomic>
#include <memory>

namespace os {

class SessionMonitorCallback {
 public:
  virtual ~SessionMonitorCallback() = default;
  virtual void sessionConnectedChanged(bool connected) = 0;
};

class SessionMonitor : public ThreadWindow::Callback,
                       public Window::MsgHandler,
                       public plat::EventHandler {
 public:
  // The calling thread must have an event manager. factory empty: logind.
  explicit SessionMonitor(SessionMonitorCallback* callback, LoginSignalsFactory factory = {});
  ~SessionMonitor() override;

  Window::MsgHandler* createHandler(ThreadWindow&) override { return this; }
  void windowCreated(ThreadWindow& tw, Window& window) override;
  void windowDestroyed(ThreadWindow& tw, Window& window) override;
  bool handleMessage(Window* window, Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam,
                     LResult& result) override;
  // Several changes before the owner's loop runs are told once, with the latest value.
  void processEvent(int handle) override;

  // The window's id once its thread made it.
  Hwnd hwnd() const { return window_ ? window_->hwnd() : 0; }

 private:
  SessionMonitorCallback* callback_;
  plat::Event signal_;
  std::atomic<bool> connected_{false};
  LoginSignalsFactory factory_;
  std::unique_ptr<WindowNotification> registration_;  // the window thread's
  std::unique_ptr<ThreadWindow> window_;
};

class EndSessionNotifier : public ThreadWindow::Callback,
                           public Window::MsgHandler,
                           public plat::EventHandler {
 public:
  static constexpr int kExitCode = 240;
  static constexpr int kHoldOffMs = 4500;

  explicit EndSessionNotifier(LoginSignalsFactory factory = {});
  ~EndSessionNotifier() override;

  Window::MsgHandler* createHandler(ThreadWindow&) override { return this; }
  void windowCreated(ThreadWindow& tw, Window& window) override;
  void windowDestroyed(ThreadWindow& tw, Window& window) override;
  bool handleMessage(Window* window, Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam,
                     LResult& result) override;
  void processEvent(int handle) override;

  // The window's id once its thread made it.
  Hwnd hwnd() const { return window_ ? window_->hwnd() : 0; }

 private:
  LoginSignalsFactory factory_;
  std::unique_ptr<WindowNotification> registration_;  // the window thread's
  const plat::Event* quit_ = nullptr;                 // the window thread's view of its quit event
  std::unique_ptr<ThreadWindow> window_;
  plat::Event signal_;
};

}  // namespace os
