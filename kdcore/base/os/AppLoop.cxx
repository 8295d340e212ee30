/*
 * Keeps the process's single loop in inst and forwards run and quit to its implementation; the
 * default implementation pulls messages from the thread's socket manager and dispatches them until
 * a quit.
 */
#include <io/FdManager.h>
#include <os/AppLoop.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>

namespace os {

AppLoop* AppLoop::inst = nullptr;
int AppLoop::exitCode_ = 0;

AppLoop::AppLoop(Impl* impl) {
  std::unique_ptr<Impl> given(impl);
  PLAT_ASSERT(!inst);
  manager_ = std::make_unique<io::FdManager>();
  impl_ = given ? std::move(given) : std::make_unique<AppLoopImpl>();
  inst = this;
}

AppLoop::~AppLoop() {
  impl_.reset();
  manager_.reset();
  inst = nullptr;
}

int AppLoop::run() {
  plat::logSetupComplete();
  PLAT_ASSERT(!isRunning_);
  isRunning_ = true;
  // Clears the running flag when run returns or when a handler's exception leaves it, so a later
  // run is allowed.
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{isRunning_};
  return impl_->run();
}

void AppLoop::quit(int exitCode) {
  PLAT_ASSERT(inst && inst->isRunning_);
  exitCode_ = exitCode;
  inst->impl_->quit();
}

int AppLoopImpl::run() {
  events_ = io::FdManager::current();
  PLAT_ASSERT(events_);
  // A quit left over from an earlier run must not end this one at once.
  quitRequested_ = false;
  plat::Msg msg;
  for (;;) {
    if (events_->getMessage(&msg, -1)) {
      // A quit message ends the loop with its own code, not with exitCode_.
      if (msg.message == plat::Msg::kQuit) return static_cast<int>(msg.wParam);
      if (!preTranslate(&msg)) {
        plat::MsgSource& source = plat::MsgSource::current();
        if (translateMessages_) source.translateMessage(msg);
        source.dispatchMessage(msg);
      }
    }
    // Checked after every wait, whether or not a message was dispatched, so quit takes effect once
    // the current handler returns.
    if (quitRequested_) return AppLoop::exitCode();
  }
}

}  // namespace os
