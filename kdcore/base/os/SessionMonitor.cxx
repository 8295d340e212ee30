/*
 * Watches logind and SIGTERM for the current process. SessionMonitor passes the own session's
 * activity changes to its callback, and EndSessionNotifier ends the owner's message loop once, on
 * a logind shutdown or on SIGTERM, with separate exit codes. Both get their login signals from a
 * given factory, or from logindSignals when none is given.
 */
#include <os/Session.h>
#include <os/SessionMonitor.h>
#include <os/WindowSystem.h>
#include <os/linux/TermSignal.h>

#include <plat/LogSrc.h>

namespace os {

namespace {

plat::LogSrc sessionLog("SessionMonitor");
plat::LogSrc endLog("EndSessionNotifier");

// The reasons the log names.
constexpr int kConnect = 1;
constexpr int kDisconnect = 2;

}  // namespace

SessionMonitor::SessionMonitor(SessionMonitorCallback* callback, const LoginSignalsFactory& factory)
    : callback_(callback), signals_(factory ? factory(this) : logindSignals(this)) {}

SessionMonitor::~SessionMonitor() = default;

void SessionMonitor::sessionActiveChanged(bool active) {
  sessionLog.debug("Session switch %d %u", active ? kConnect : kDisconnect, getOwnSessionId());
  callback_->sessionConnectedChanged(active);
}

EndSessionNotifier::EndSessionNotifier(const LoginSignalsFactory& factory)
    : termFd_(acquireTermSignalEvent()) {
  try {
    // The SIGTERM handler is registered before the signals are made; if either step throws, both
    // are undone and the exception is passed on.
    plat::EventManager::current().setHandler(termFd_, this);
    signals_ = factory ? factory(this) : logindSignals(this);
  } catch (...) {
    if (eventManager()) eventManager()->setHandler(termFd_, nullptr);
    releaseTermSignalEvent();
    throw;
  }
}

EndSessionNotifier::~EndSessionNotifier() {
  // Teardown runs in reverse: signals first, then the handler is removed, then the term signal
  // event is released.
  signals_.reset();
  if (eventManager()) eventManager()->setHandler(termFd_, nullptr);
  releaseTermSignalEvent();
}

void EndSessionNotifier::prepareForShutdown(bool shuttingDown) {
  if (shuttingDown) endSession("The system shuts down", kExitCode);
}

void EndSessionNotifier::processEvent(int handle) {
  if (takeTermSignal(handle)) endSession("SIGTERM", kTermExitCode);
}

void EndSessionNotifier::endSession(const char* why, int exitCode) {
  // A shutdown sends SIGTERM after its signal: the owner's loop is ended once.
  if (ended_) return;
  ended_ = true;
  endLog.info("%s: the session ends", why);
  endLog.info("Got WM_ENDSESSION");
  postQuitMessage(exitCode);
}

}  // namespace os
