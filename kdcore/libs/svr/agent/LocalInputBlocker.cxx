/*
 * Blocks local input from a thread of its own. The constructor starts a thread whose body loads
 * the blocking library, blocks, then runs an event loop until the stop event fires; the destructor
 * sets that event and waits for the thread. The body is shared with the running thread, so a
 * thread left behind keeps alive what it uses.
 */
#include <svr/agent/LocalInputBlocker.h>

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

namespace svr {

namespace {

plat::LogSrc vlog("LocalInputBlocker");

constexpr int kStopWaitMs = 5000;

}  // namespace

class LocalInputBlocker::Body : public plat::ThreadRunner, public plat::EventHandler {
 public:
  explicit Body(const char* library) : library_(library) {}

  void run(plat::Thread*) override {
    // Taking over self keeps the body alive until run returns, even after the blocker is gone.
    std::shared_ptr<Body> keep = std::move(self);
    try {
      plat::EventManager events;
      plat::TimerManager timers;
      events.setHandler(stop.fd(), this);
      WMBlockInput holder(library_.c_str());
      holder.setBlocked(true);
      // Exits only once processEvent, run on this thread by the event manager, sets stopFlag_.
      while (!stopFlag_)
        events.getMessage(nullptr, timers.processTimers());
      // The holder unblocks before the managers go.
    } catch (plat::Exception& e) {
      vlog.error("[%s] %s", e.typeName(), e.str());
    }
  }

  void processEvent(int) override {
    stop.reset();
    stopFlag_ = true;
  }

  plat::Event stop;
  // Keeps the body alive while the thread runs; handed to the thread when it starts.
  std::shared_ptr<Body> self;

 private:
  plat::String library_;
  bool stopFlag_ = false;  // blocking thread only
};

LocalInputBlocker::LocalInputBlocker(const char* library)
    : body_(std::make_shared<Body>(library)), thread_("LocalInputBlockerThread", body_.get()) {
  // Set before start, so that run never finds self empty.
  body_->self = body_;
  thread_.start();
}

LocalInputBlocker::~LocalInputBlocker() {
  body_->stop.set();
  if (!thread_.terminate(kStopWaitMs)) vlog.error("LocalInputBlockerThread did not end");
}

}  // namespace svr
