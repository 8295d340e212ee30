// The application loop: one per process, on its main thread.
//
// The default implementation waits through the process's socket manager for window messages,
// descriptor events, socket events and timers, and dispatches the window messages; the UI
// toolkit supplies an implementation of its own that lets dialogs pre-translate messages.
// Starting the loop completes the logging start-up. Any handler on the main thread ends the
// loop with AppLoop::quit and an exit code.
//
// The AppLoop owns the main thread's socket manager, and with it the thread's event and timer
// managers: made first, destroyed last, after the loop implementation. main owns the AppLoop,
// so they end when main returns, never in the static destructors of an exit() called elsewhere.
// Owner thread only, like the managers.

#pragma once

#include <plat/MsgQueue.h>

#include <memory>

namespace io {
class FdManager;
}

namespace os {

class AppLoop {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    // Runs until quit (returns AppLoop::exitCode()) or a quit message (returns its code).
    virtual int run() = 0;
    virtual void quit() = 0;
  };

  // Takes ownership of impl; null builds the default loop. Makes the main thread's managers
  // (none may exist on the thread yet). A second loop in the process is a fatal assertion.
  explicit AppLoop(Impl* impl = nullptr);
  virtual ~AppLoop();
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  // Completes the logging start-up, then runs the loop; a nested run is a fatal assertion.
  // Exceptions thrown by handlers propagate.
  int run();
  // Ends the running loop after the current dispatch returns; without one, a fatal assertion.
  static void quit(int exitCode);

  static AppLoop* instance() { return inst; }
  static int exitCode() { return exitCode_; }
  bool isRunning() const { return isRunning_; }
  io::FdManager& fdManager() { return *manager_; }

 private:
  std::unique_ptr<io::FdManager> manager_;  // outlives impl_
  std::unique_ptr<Impl> impl_;
  bool isRunning_ = false;

  static AppLoop* inst;
  static int exitCode_;
};

class AppLoopImpl : public AppLoop::Impl {
 public:
  AppLoopImpl() = default;
  // Waits through the calling (main) thread's socket manager.
  int run() override;
  void quit() override { quitRequested_ = true; }
  // True when the message was consumed and must not be dispatched.
  virtual bool preTranslate(plat::Msg* msg) { return false; }

 protected:
  io::FdManager* events_ = nullptr;
  bool quitRequested_ = false;
  bool translateMessages_ = true;
};

}  // namespace os
