/*
 * Keeps the display awake through a lazily made set of wake requests, logging each failure of them
 * instead of throwing. In request mode a call starting a period sets the requests; each call
 * restarts the timer, and its expiry clears them. In reset-idle mode the idle timers are reset at
 * most once per timer period. KeepSystemAwake holds the requests from construction to destruction.
 */
#include <os/WakeDisplay.h>

#include <plat/BaseParameters.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

namespace os {

namespace {

plat::LogSrc vlog("WakeDisplay");

}  // namespace

WakeDisplay::WakeDisplay(const char* reason, std::unique_ptr<WakeRequests> requests, Mode mode)
    : mode_(mode), reason_(reason), timer_(this), request_(std::move(requests)) {}

WakeDisplay::~WakeDisplay() {
  // A running timer means a period is open and requests may be held, so they are cleared before
  // the timer is stopped.
  if (timer_.isRunning()) release();
  timer_.stop();
}

void WakeDisplay::keepAwake(int ms) {
  // Checked on each call: with the parameter off no new period starts, and requests already held
  // end when the running timer fires.
  if (mode_ == kNothing || !plat::params::wakeDisplay.getValue()) return;
  if (mode_ == kResetIdle) {
    // While a period runs, further calls do nothing and do not extend it.
    if (timer_.isRunning()) return;
    try {
      if (!request_) request_ = systemWakeRequests(reason_.c_str());
      request_->resetIdle();
    } catch (const plat::Exception& e) {
      vlog.error("%s", e.str());
    }
    // Started even when the reset failed, so the system is not asked again until the period ends.
    timer_.start(ms);
    return;
  }
  // Requests are set only when a period starts; later calls just push its end back.
  if (!timer_.isRunning()) setRequests();
  timer_.start(ms);
}

void WakeDisplay::setRequests() {
  try {
    if (!request_) request_ = systemWakeRequests(reason_.c_str());
    request_->set();
    // Left false on failure, so release does not clear what was never set.
    set_ = true;
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

void WakeDisplay::release() {
  if (!request_ || !set_) return;
  // Cleared before the call, so a clear that throws is not tried again.
  set_ = false;
  try {
    request_->clear();
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

bool WakeDisplay::timerFired(plat::Timer*) {
  release();
  return false;
}

KeepSystemAwake::KeepSystemAwake(std::unique_ptr<WakeRequests> requests)
    : requests_(std::move(requests)) {
  try {
    if (!requests_) requests_ = systemWakeRequests("Remote support session");
    requests_->set();
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

KeepSystemAwake::~KeepSystemAwake() {
  if (!requests_) return;
  try {
    requests_->clear();
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

}  // namespace os
