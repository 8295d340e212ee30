#include <os/PowerMonitor.h>
#include <os/Window.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("PowerMonitor");

class PowerWindow : public Window::MsgHandler {
 public:
  explicit PowerWindow(const LoginSignalsFactory& factory) : window_(this) {
    window_.create(nullptr, "WinPwrMonitor", 0, 0, 0, 1, 1);
    try {
      registration_ = std::make_unique<WindowNotification>(window_.getHwnd(),
                                                           WindowNotification::kPower, factory);
    } catch (const plat::Exception& e) {
      vlog.error("failed to register for power notifications: %s", e.str());
    }
  }

  bool handleMessage(Window*, Hwnd, unsigned msg, WParam wParam, LParam, LResult&) override {
    if (msg != WM_POWERBROADCAST) return false;
    vlog.info("power event notification: %u", static_cast<unsigned>(wParam));
    switch (wParam) {
      case PBT_APMSUSPEND:
        for (PowerMonitor::Callback* cb : PowerMonitor::callbacks())
          cb->suspending();
        break;
      case PBT_APMRESUMECRITICAL:
      case PBT_APMRESUMESUSPEND:
        for (PowerMonitor::Callback* cb : PowerMonitor::callbacks())
          cb->resumed();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  Window window_;
  std::unique_ptr<WindowNotification> registration_;  // ends before the window
};

PowerWindow* monitor = nullptr;

}  // namespace

std::list<PowerMonitor::Callback*>& PowerMonitor::callbacks() {
  static std::list<Callback*> list;
  return list;
}

void PowerMonitor::start(const LoginSignalsFactory& factory) {
  auto* fresh = new PowerWindow(factory);
  std::unique_ptr<PowerWindow> previous(monitor);
  monitor = fresh;
}

void PowerMonitor::stop() {
  std::unique_ptr<PowerWindow> previous(monitor);
  monitor = nullptr;
}

bool PowerMonitor::isStarted() {
  return monitor != nullptr;
}

}  // namespace os
