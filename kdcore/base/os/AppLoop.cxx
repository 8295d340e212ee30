#include <io/FdManager.h>
#include <os/AppLoop.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>

namespace os {

namespace {

// Made on first use and kept until process exit: it owns the main thread's event and timer
// managers, which everything registered on the main thread relies on.
io::FdManager& processFdManager() {
  static io::FdManager manager;
  return manager;
}

}  // namespace

AppLoop* AppLoop::inst = nullptr;
int AppLoop::exitCode_ = 0;

AppLoop::AppLoop(Impl* impl) {
  PLAT_ASSERT(!inst);
  impl_.reset(impl ? impl : new AppLoopImpl());
  inst = this;
}

AppLoop::~AppLoop() {
  impl_.reset();
  inst = nullptr;
}

int AppLoop::run() {
  plat::logSetupComplete();
  PLAT_ASSERT(!isRunning_);
  isRunning_ = true;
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

AppLoopImpl::AppLoopImpl() : events_(&processFdManager()) {}

int AppLoopImpl::run() {
  quitRequested_ = false;
  plat::Msg msg;
  for (;;) {
    if (events_->getMessage(&msg, -1)) {
      if (msg.message == plat::Msg::kQuit) return static_cast<int>(msg.wParam);
      if (!preTranslate(&msg)) {
        plat::MsgSource& source = plat::MsgSource::current();
        if (translateMessages_) source.translateMessage(msg);
        source.dispatchMessage(msg);
      }
    }
    if (quitRequested_) return AppLoop::exitCode();
  }
}

}  // namespace os
