/*
 * Runs the race. start launches the first connector, and each later one starts on the stagger
 * timer or after a failure; current_ counts from -1, so the first startNext starts index 0. The
 * first success stops the timer, deletes every connector and forwards the connection. A failure is
 * forwarded only once no connector is left to start and, with a stagger, all have failed.
 */
#include <io/Io.h>
#include <io/IoConnectorMulti.h>

#include <plat/Assertion.h>

#include <utility>

namespace io {

IoConnectorMulti::IoConnectorMulti(int staggerMs) : stagger_(staggerMs) {}

IoConnectorMulti::~IoConnectorMulti() {
  staggerTimer_.stop();
  connectors_.clear();
}

void IoConnectorMulti::add(std::unique_ptr<IoConnector> connector) {
  connectors_.push_back(std::move(connector));
}

void IoConnectorMulti::start(IoConnected* callback) {
  PLAT_ASSERT(!connectors_.empty());
  PLAT_ASSERT(!callback_);
  PLAT_ASSERT(callback);
  callback_ = callback;
  startNext();
}

void IoConnectorMulti::startNext() {
  current_++;
  // With three connectors, starting index 1 gives 2 < 3, so the timer is armed for index 2;
  // starting index 2 arms nothing.
  const bool more = current_ + 1 < size();
  if (stagger_ >= 0 && more) staggerTimer_.start(stagger_);
  connectors_[static_cast<size_t>(current_)]->start(this);
}

bool IoConnectorMulti::timerFired(plat::Timer*) {
  startNext();
  return false;
}

void IoConnectorMulti::connected(IoConnector*, Io* io) {
  staggerTimer_.stop();
  // The winner goes too: its connection now belongs to this object.
  connectors_.clear();
  callback_->connected(this, io);
}

void IoConnectorMulti::connectFailed(IoConnector*, plat::Exception& error) {
  failures_++;
  staggerTimer_.stop();
  if (current_ + 1 < size()) {
    startNext();
    return;
  }
  // With a stagger, earlier connectors may still be running, so a failure is held back until
  // failures_ reaches size. Without one, only the last connector is running.
  if (stagger_ < 0 || failures_ == size()) callback_->connectFailed(this, error);
}

void IoConnectorMulti::connectProgress(IoConnector*) {
  // The caller hears about progress once, however many connectors report it.
  if (progressReported_) return;
  progressReported_ = true;
  callback_->connectProgress(this);
}

Io* IoConnectorMulti::connect() {
  PLAT_ASSERT(!connectors_.empty());
  for (size_t i = 0;; i++) {
    try {
      return connectors_[i]->connect();
    } catch (const plat::Exception&) {
      if (i + 1 == connectors_.size()) throw;
    }
  }
}

}  // namespace io
