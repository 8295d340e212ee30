/*
 * Keeps one process-wide PowerSignals, which registers for the login manager's sleep signal and
 * passes each one to every callback in the static list. start and stop swap the global pointer,
 * and the object they replace is destroyed only after that.
 */
#include <os/PowerMonitor.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("PowerMonitor");

// The event numbers the log names.
constexpr unsigned kSuspend = 4;
constexpr unsigned kResumeSuspend = 7;

class PowerSignals : public LoginSignals::Callback {
 public:
  explicit PowerSignals(const LoginSignalsFactory& factory) {
    try {
      // A failed registration is only logged and leaves signals_ null, so the monitor still counts
      // as started but receives no events.
      signals_ = factory ? factory(this) : logindSignals(this);
    } catch (const plat::Exception& e) {
      vlog.error("failed to register for power notifications: %s", e.str());
    }
  }

  void prepareForSleep(bool sleeping) override {
    vlog.info("power event notification: %u", sleeping ? kSuspend : kResumeSuspend);
    for (PowerMonitor::Callback* cb : PowerMonitor::callbacks()) {
      if (sleeping)
        cb->suspending();
      else
        cb->resumed();
    }
  }

 private:
  std::unique_ptr<LoginSignals> signals_;
};

PowerSignals* monitor = nullptr;

}  // namespace

std::list<PowerMonitor::Callback*>& PowerMonitor::callbacks() {
  static std::list<Callback*> list;
  return list;
}

void PowerMonitor::start(const LoginSignalsFactory& factory) {
  auto* fresh = new PowerSignals(factory);
  // The old monitor is deleted when previous leaves scope, after monitor already points to the new
  // one.
  std::unique_ptr<PowerSignals> previous(monitor);
  monitor = fresh;
}

void PowerMonitor::stop() {
  std::unique_ptr<PowerSignals> previous(monitor);
  monitor = nullptr;
}

bool PowerMonitor::isStarted() {
  return monitor != nullptr;
}

}  // namespace os
