/*
 * Switches the monitors off and on from a dedicated thread, so callers never wait on it. blank and
 * unblank only pack a request into a message on the queue. The thread made in the constructor
 * builds the power source and a Body, then runs a timer and message loop that hands each request
 * to handleMsg. The destructor sets stopping_ before it posts quit and joins, so a blanking run in
 * progress can be cut short.
 */
#include <os/DisplayChange.h>
#include <os/MonitorBlanker.h>

#include <plat/EventManager.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

namespace os {

namespace {

plat::LogSrc vlog("MonitorBlanker");

// The request message: bit 1 of wParam is active, bit 2 is blankIt, and lParam is the interval.
constexpr unsigned blankMsg = plat::Msg::kUser + 1;
constexpr int rescanDelayMs = 100;

}  // namespace

// What lives on the blanker thread: the monitors, their timers and the display watch.
class MonitorBlanker::Body : public plat::Timer::Callback, public DisplayChange::Callback {
 public:
  Body(MonitorBlanker& owner, std::unique_ptr<MonitorPowerSource> source)
      : monitors(&owner, std::move(source)) {}

  bool timerFired(plat::Timer* timer) override {
    if (timer == &reblank) {
      monitors.setPower(true);
      return true;
    }
    monitors.rescan();
    return false;
  }
  // Each change restarts the rescan timer, so a burst of changes leads to a single rescan.
  void displayChanged() override { rescan.start(rescanDelayMs); }

  PhysicalMonitors monitors;
  plat::Timer reblank{this};
  plat::Timer rescan{this};
};

MonitorBlanker::MonitorBlanker(SourceFactory factory, const char* displayName)
    : factory_(std::move(factory)),
      displayName_(displayName),
      queue_(std::make_shared<plat::MsgQueue>()),
      thread_("MonitorBlankerThread", this) {
  thread_.start();
}

MonitorBlanker::~MonitorBlanker() {
  // Set before the quit so that stopRequested can end a blanking run that is still switching
  // monitors.
  stopping_ = true;
  queue_->postQuit(0);
  thread_.join();
}

void MonitorBlanker::post(bool active, bool blankIt, uint16_t intervalMs) {
  plat::Msg msg;
  msg.message = blankMsg;
  // For example, blank(true, 500) posts wParam 3 and lParam 500, and unblank posts wParam 1 and
  // lParam 0.
  msg.wParam = (active ? 1 : 0) | (blankIt ? 2 : 0);
  msg.lParam = intervalMs;
  msg.target = this;
  queue_->post(msg);
}

void MonitorBlanker::blank(bool active, uint16_t intervalMs) {
  post(active, true, intervalMs);
}

void MonitorBlanker::unblank() {
  post(true, false, 0);
}

void MonitorBlanker::run(plat::Thread*) {
  plat::EventManager events;
  plat::TimerManager timers;
  // Installing the queue here routes its messages, each targeted at this object, to handleMsg on
  // this thread.
  plat::MsgSource::install(queue_.get());
  try {
    std::unique_ptr<MonitorPowerSource> source =
        factory_ ? factory_() : dpmsPowerSource(displayName_.c_str());
    Body body(*this, std::move(source));
    std::unique_ptr<DisplayChange> watch;
    // Without a display watch the blanker still works; only rescans after display changes are
    // lost.
    try {
      watch = std::make_unique<DisplayChange>(&body, displayName_.c_str());
    } catch (plat::Exception& e) {
      vlog.info("Display changes are not watched: %s", e.str());
    }
    // body_ is set before started_, so anyone who sees started() also finds a Body to act on.
    body_ = &body;
    started_ = true;
    for (;;) {
      int ms = timers.processTimers();
      plat::Msg msg;
      if (!events.getMessage(&msg, ms)) continue;
      if (msg.message == plat::Msg::kQuit) break;
      plat::MsgSource::current().dispatchMessage(msg);
    }
    // Cleared while body is still alive, because the Body dies at the end of this scope.
    body_ = nullptr;
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
  }
  plat::MsgSource::install(nullptr);
}

void MonitorBlanker::handleMsg(const plat::Msg& msg) {
  // Requests that arrive while no Body exists are dropped.
  if (msg.message != blankMsg || !body_) return;
  bool active = msg.wParam & 1, blankIt = msg.wParam & 2;
  auto interval = static_cast<int>(msg.lParam);
  // Every request first cancels the pending re-blank; an inactive request does nothing more.
  body_->reblank.stop();
  if (!active) return;
  // While powering on, stopRequested stays false, so destruction cannot leave a screen dark.
  poweringOn_ = !blankIt;
  bool anyBlanked = body_->monitors.setPower(blankIt);
  poweringOn_ = false;
  // An interval of 0 blanks once, with no re-blank.
  if (blankIt && interval) body_->reblank.start(interval);
  vlog.debug("blank %d anyBlanked %d", blankIt, anyBlanked);
}

}  // namespace os
