#include <os/Session.h>
#include <os/SessionMonitor.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

namespace os {

namespace {

plat::LogSrc sessionLog("SessionMonitor");
plat::LogSrc endLog("EndSessionNotifier");

}  // namespace

SessionMonitor::SessionMonitor(SessionMonitorCallback* callback, LoginSignalsFactory factory)
    : callback_(callback), factory_(std::move(factory)) {
  plat::EventManager::current().setHandler(signal_.fd(), this);
  window_ = std::make_unique<ThreadWindow>(this, "SessionMonitor");
  window_->start();
}

SessionMonitor::~SessionMonitor() {
  window_.reset();
  if (eventManager()) eventManager()->setHandler(signal_.fd(), nullptr);
}

void SessionMonitor::windowCreated(ThreadWindow&, Window& window) {
  window.create(nullptr, nullptr, 0, 0, 0, 0, 0);
  try {
    registration_ = std::make_unique<WindowNotification>(window.getHwnd(),
                                                         WindowNotification::kSession, factory_);
  } catch (const plat::Exception& e) {
    sessionLog.error("%s", e.str());
  }
}

void SessionMonitor::windowDestroyed(ThreadWindow&, Window&) {
  try {
    registration_.reset();
  } catch (...) {
  }
}

bool SessionMonitor::handleMessage(Window*, Hwnd, unsigned msg, WParam wParam, LParam lParam,
                                   LResult&) {
  if (msg != WM_WTSSESSION_CHANGE) return false;
  sessionLog.debug("Session switch %d %d", static_cast<int>(wParam), static_cast<int>(lParam));
  if (static_cast<uint32_t>(lParam) != getOwnSessionId()) return false;
  switch (wParam) {
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
      connected_ = true;
      break;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT:
      connected_ = false;
      break;
    default:
      return false;
  }
  signal_.set();
  return false;
}

void SessionMonitor::processEvent(int) {
  signal_.reset();
  callback_->sessionConnectedChanged(connected_.load());
}

EndSessionNotifier::EndSessionNotifier(LoginSignalsFactory factory) : factory_(std::move(factory)) {
  window_ = std::make_unique<ThreadWindow>(this, "EndSessionNotifier");
  plat::EventManager::current().setHandler(signal_.fd(), this);
  Window::dialogClass();
  // A terminal makes no difference here: SIGTERM and the login manager reach every process.
  window_->start();
}

EndSessionNotifier::~EndSessionNotifier() {
  if (eventManager()) eventManager()->setHandler(signal_.fd(), nullptr);
  window_.reset();
}

void EndSessionNotifier::windowCreated(ThreadWindow& tw, Window& window) {
  quit_ = &tw.quitEvent();
  window.createDialog("EndSessionWindow", 0, 0, rfb::Rect(0, 0, 1, 1), 0);
  try {
    registration_ = std::make_unique<WindowNotification>(window.getHwnd(),
                                                         WindowNotification::kEndSession, factory_);
  } catch (const plat::Exception& e) {
    endLog.error("%s", e.str());
  }
}

void EndSessionNotifier::windowDestroyed(ThreadWindow&, Window&) {
  registration_.reset();
}

bool EndSessionNotifier::handleMessage(Window*, Hwnd, unsigned msg, WParam wParam, LParam,
                                       LResult&) {
  if (msg != WM_ENDSESSION || !wParam) return false;
  signal_.set();
  // Until the owner has shut down and destroyed the notifier, at most 4.5 s.
  quit_->wait(kHoldOffMs);
  return false;
}

void EndSessionNotifier::processEvent(int) {
  endLog.info("Got WM_ENDSESSION");
  signal_.reset();
  postQuitMessage(kExitCode);
}

}  // namespace os
