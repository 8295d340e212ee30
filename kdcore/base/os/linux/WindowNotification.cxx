/*
 * Turns logind notifications and SIGTERM into Windows-style window messages for hwnd_, filtered by
 * kinds_. kPower passes sleep and wake, kEndSession passes shutdown and SIGTERM, and kSession
 * passes console activity and locking. The signal source comes from the factory or, without one,
 * from logind. The SIGTERM event descriptor is held and registered with the event manager only
 * when end-session messages are wanted.
 */
#include <os/LoginSignals.h>
#include <os/Session.h>
#include <os/linux/TermSignal.h>

#include <plat/LogSrc.h>

namespace os {

namespace {

plat::LogSrc vlog("EndSessionNotifier");

}  // namespace

WindowNotification::WindowNotification(Hwnd hwnd, unsigned kinds,
                                       const LoginSignalsFactory& factory)
    : hwnd_(hwnd), kinds_(kinds) {
  signals_ = factory ? factory(this) : logindSignals(this);
  if (kinds_ & kEndSession) {
    termFd_ = acquireTermSignalEvent();
    plat::EventManager::current().setHandler(termFd_, this);
  }
}

WindowNotification::~WindowNotification() {
  // The signal source goes first, then the SIGTERM handler is unregistered, and only then is the
  // event released.
  signals_.reset();
  if (termFd_ >= 0) {
    // Unregistered before the release, because the last release closes the descriptor.
    if (eventManager()) eventManager()->setHandler(termFd_, nullptr);
    releaseTermSignalEvent();
  }
}

void WindowNotification::prepareForSleep(bool sleeping) {
  if (!(kinds_ & kPower)) return;
  if (sleeping) {
    postMessage(hwnd_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  } else {
    // Waking is reported as automatic; the user's presence follows at once.
    postMessage(hwnd_, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    // Two messages on waking: the automatic resume first, then the resume that reports the user's
    // presence.
    postMessage(hwnd_, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  }
}

void WindowNotification::prepareForShutdown(bool shuttingDown) {
  // Only a shutdown that is starting is reported; a cancelled one (false) sends nothing.
  if ((kinds_ & kEndSession) && shuttingDown) sendMessage(hwnd_, WM_ENDSESSION, 1, 0);
}

void WindowNotification::sessionActiveChanged(bool active) {
  if (!(kinds_ & kSession)) return;
  postMessage(hwnd_, WM_WTSSESSION_CHANGE, active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT,
              static_cast<LParam>(getOwnSessionId()));
}

void WindowNotification::sessionLockChanged(bool locked) {
  if (!(kinds_ & kSession)) return;
  postMessage(hwnd_, WM_WTSSESSION_CHANGE, locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK,
              static_cast<LParam>(getOwnSessionId()));
}

void WindowNotification::processEvent(int handle) {
  // The read resets the counter, so several SIGTERMs since the last read give one message.
  if (!takeTermSignal(handle)) return;
  vlog.info("SIGTERM: the session ends");
  sendMessage(hwnd_, WM_ENDSESSION, 1, 0);
}

}  // namespace os
