/*
 * Pools connections per destination text. A PoolConnector first takes the oldest idle connection
 * for its destination; while the destination has an active entry it waits, and otherwise the
 * factory makes a new one. Each connection in use or being made has an active entry with a
 * deadline. release passes a clean connection to a waiting request, stores it as idle with the
 * pool as handler, or shuts it down. Two timers expire idle connections and active entries, and
 * freeing a destination restarts the requests waiting for it.
 */
#include <io/IoPool.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/time.h>
#include <rdr/InStream.h>

#include <algorithm>
#include <utility>

namespace io {

namespace {

plat::LogSrc vlog("IoPool");

// Milliseconds from now until the moment, rounded up so the timer never fires early.
int msUntil(int64_t when) {
  return plat::ticksToWaitMs(when - plat::monotonicNow());
}

}  // namespace

// ---- PoolConnector

IoPool::PoolConnector::PoolConnector(IoPool* pool, const char* destination, int waitMs)
    : pool_(pool), destination_(destination), waitMs_(waitMs) {}

IoPool::PoolConnector::~PoolConnector() {
  cancel();
}

void IoPool::PoolConnector::startAttempt() {
  // Idle entries are appended in release order, so the first match is the one idle longest.
  for (auto i = pool_->idleConns_.begin(); i != pool_->idleConns_.end(); ++i) {
    if (i->destination != destination_) continue;
    vlog.debug("Re-using open Io to %s", destination_.c_str());
    Io* io = pool_->takeIdle(i);
    // The re-used connection counts as active, so later requests for the destination wait for it.
    pool_->addActive(destination_, io, nullptr, waitMs_);
    reportConnected(io);
    return;
  }
  if (pool_->hasActive(destination_)) {
    vlog.debug("Waiting to re-use open Io to %s", destination_.c_str());
    PLAT_ASSERT(pool_->getWaiting(this) == pool_->waitingConns_.end());
    pool_->waitingConns_.push_back(this);
    // The request waits at most twice its own waitMs, for example 10000 ms for waitMs 5000, then
    // makes a new connection. A freed or expired active entry wakes it sooner.
    waitTimer_.start(2 * waitMs_);
    return;
  }
  vlog.debug("Creating new Io to %s", destination_.c_str());
  makeNew();
}

void IoPool::PoolConnector::makeNew() {
  try {
    // A connector left from an earlier attempt is dropped together with its active entry, which
    // also wakes other waiters.
    if (connector_) {
      pool_->removeActive(pool_->getActive(nullptr, connector_.get()));
      connector_.reset();
    }
    connector_ = pool_->factory_->createConnector(destination_.c_str());
    // Connectors never report from inside start, so the active entry added below exists before
    // connected or connectFailed looks for it.
    connector_->start(this);
    connectStartTime_ = plat::monotonicNow();
    pool_->addActive(destination_, nullptr, connector_.get(), waitMs_);
  } catch (plat::Exception& e) {
    cancel();
    reportFailure(e);
  }
}

bool IoPool::PoolConnector::WaitTimer::timerFired(plat::Timer*) {
  owner->waitTimedOut();
  return false;
}

void IoPool::PoolConnector::waitTimedOut() {
  vlog.debug("Timed out waiting to re-use open Io to %s, making new Io", destination_.c_str());
  pool_->leaveWaiting(this);
  makeNew();
}

void IoPool::PoolConnector::connected(IoConnector* connector, Io* io) {
  // This uses eraseActive, not removeActive: the destination gets a new entry right below, and
  // waking waiters in between would let them open connections of their own.
  pool_->eraseActive(pool_->getActive(nullptr, connector));
  connector_.reset();
  pool_->addActive(destination_, io, nullptr, waitMs_);
  reportConnected(io);
}

void IoPool::PoolConnector::connectFailed(IoConnector*, plat::Exception& error) {
  // error may belong to the inner connector: it lives (in this frame) until after the report.
  std::unique_ptr<IoConnector> inner = std::move(connector_);
  // removeActive wakes waiters, but their restart runs from a 0 ms timer after this returns.
  pool_->removeActive(pool_->getActive(nullptr, inner.get()));
  cancel();
  reportFailure(error);
}

void IoPool::PoolConnector::cancel() {
  pool_->leaveWaiting(this);
  waitTimer_.stop();
  if (connector_) {
    // The entry may already be gone, for example after the active timer dropped it at its
    // deadline.
    auto i = pool_->getActive(nullptr, connector_.get());
    if (i != pool_->activeConns_.end()) pool_->removeActive(i);
    connector_.reset();
  }
}

// ---- IoPool

IoPool::IoPool(Factory* factory, int maxIdle, int idleTimeoutMs)
    : factory_(factory), maxIdle_(maxIdle), idleTimeoutMs_(std::max(idleTimeoutMs, 0)) {}

IoPool::~IoPool() {
  if (!idleConns_.empty()) {
    vlog.debug("Open Ios in pool at shutdown: %d", static_cast<int>(idleConns_.size()));
    for (const Idle& idle : idleConns_)
      vlog.debug("  %s", idle.destination.c_str());
  }
  PLAT_ASSERT(activeConns_.empty() && waitingConns_.empty());
  idleTimer_.stop();
  activeTimer_.stop();
  // Each IoPtr was made with both flags false, so idle connections end without flushing and
  // without ioShutdown.
  idleConns_.clear();
}

int64_t IoPool::connectStartTime(IoConnector* connector) {
  auto* pc = dynamic_cast<PoolConnector*>(connector);
  return pc ? pc->connectStartTime() : -1;
}

int IoPool::countIdle(const char* destination) const {
  return static_cast<int>(std::count_if(idleConns_.begin(), idleConns_.end(), [&](const Idle& i) {
    return i.destination == destination;
  }));
}

IoPool::IdleList::iterator IoPool::getIdle(const Io* io) {
  return std::find_if(idleConns_.begin(), idleConns_.end(),
                      [&](const Idle& i) { return i.iop.get() == io; });
}

IoPool::ActiveList::iterator IoPool::getActive(const Io* io, const IoConnector* connector) {
  return std::find_if(activeConns_.begin(), activeConns_.end(), [&](const Active& a) {
    // A non-null connector selects by connector; otherwise the match is by connection, as in
    // getActive(io, nullptr).
    return connector ? a.connector == connector : a.io == io;
  });
}

std::vector<IoPool::PoolConnector*>::iterator IoPool::getWaiting(const PoolConnector* pc) {
  return std::find(waitingConns_.begin(), waitingConns_.end(), pc);
}

bool IoPool::hasActive(const std::string& destination) const {
  return std::any_of(activeConns_.begin(), activeConns_.end(),
                     [&](const Active& a) { return a.destination == destination; });
}

Io* IoPool::takeIdle(IdleList::iterator i) {
  // The idle timer follows the front entry's age, so removing the front re-arms it for the next
  // one.
  const bool first = i == idleConns_.begin();
  Io* io = i->iop.release();
  io->setHandler(nullptr, false);
  idleConns_.erase(i);
  if (first) armIdleTimer();
  return io;
}

void IoPool::addActive(const std::string& destination, Io* io, IoConnector* connector, int waitMs) {
  PLAT_ASSERT(io == nullptr || getIdle(io) == idleConns_.end());
  PLAT_ASSERT(io == nullptr || getActive(io, nullptr) == activeConns_.end());
  activeConns_.push_back(
      Active{destination, io, connector, plat::monotonicNow() + waitMs * plat::kTicksPerMs});
  // Only the first entry arms the timer; later entries are checked when it fires, since the sweep
  // scans the whole list.
  if (activeConns_.size() == 1) armActiveTimer();
}

void IoPool::eraseActive(ActiveList::iterator i) {
  if (i == activeConns_.end()) return;
  const bool first = i == activeConns_.begin();
  activeConns_.erase(i);
  if (first) armActiveTimer();
}

void IoPool::removeActive(ActiveList::iterator i) {
  if (i == activeConns_.end()) return;
  eraseActive(i);
  wakeWaiters();
}

void IoPool::leaveWaiting(PoolConnector* pc) {
  auto i = getWaiting(pc);
  if (i != waitingConns_.end()) waitingConns_.erase(i);
}

void IoPool::wakeWaiters() {
  // Restarting only arms a 0 ms timer, so nothing re-enters the list while it is walked.
  for (size_t n = 0; n < waitingConns_.size();) {
    PoolConnector* pc = waitingConns_[n];
    if (hasActive(pc->destination_)) {
      n++;
      continue;
    }
    pc->waitTimer_.stop();
    waitingConns_.erase(waitingConns_.begin() + static_cast<ptrdiff_t>(n));
    // restart re-runs startAttempt with the callback given at start, so the request looks again
    // for an idle, busy or new connection.
    pc->restart();
  }
}

bool IoPool::hasInput(Io* io) {
  return io->getInStream()->available(1, false) > 0;
}

void IoPool::release(const char* destination, Io* io) {
  // The pool takes the connection over as handler (without readable notifications yet), so
  // the check below never waits, whatever handler the user left installed.
  io->setHandler(this, false);
  bool stray;
  try {
    stray = hasInput(io);
    if (stray) vlog.debug("Not storing Io to %s in pool, extra data sent", destination);
  } catch (const plat::EndOfStream&) {
    vlog.debug("Not storing Io to %s in pool, end of stream", destination);
    stray = true;
  } catch (const plat::Exception& e) {
    vlog.debug("Not storing Io to %s in pool, read error: %s", destination, e.str());
    stray = true;
  }
  if (stray) {
    // A connection with stray input, or with an ended or failed stream, cannot serve a new
    // exchange. It ends unflushed, and its destination is freed for waiters.
    removeActive(getActive(io, nullptr));
    io->shutdown(false, false);
    return;
  }
  putIdle(destination, io);
}

void IoPool::putIdle(const std::string& destination, Io* io) {
  // A request waiting for the same destination takes the connection at once instead of the idle
  // list.
  for (PoolConnector* pc : waitingConns_) {
    if (pc->destination_ != destination) continue;
    vlog.debug("Immediately re-using open Io to %s", destination.c_str());
    // The hand-over ends the wait: the waiter leaves the list and its timer stops, so it never
    // makes a second connection later.
    leaveWaiting(pc);
    pc->waitTimer_.stop();
    // The entry is replaced, not removed, so no waiter is woken to make a connection of its own.
    eraseActive(getActive(io, nullptr));
    addActive(destination, io, nullptr, pc->waitMs_);
    io->setHandler(nullptr, false);  // handed out as a new connection is: without a handler
    pc->reportConnected(io);
    return;
  }
  removeActive(getActive(io, nullptr));
  // The limit counts idle connections per destination. With maxIdle_ 2 and two already idle, a
  // third is shut down; with 0, none is stored.
  if (countIdle(destination.c_str()) >= maxIdle_) {
    vlog.debug("Not storing Io to %s in pool, connection limit reached", destination.c_str());
    io->shutdown(false, false);
    return;
  }
  idleConns_.push_back(Idle{destination, IoPtr(io, false, false), plat::monotonicNow()});
  // With readable notifications on, input or an end of stream on an idle connection reaches
  // ioReadable, which drops it.
  io->setHandler(this, true);
  if (idleConns_.size() == 1) armIdleTimer();
}

void IoPool::discard(Io* io, const char* reason) {
  auto i = getActive(io, nullptr);
  // A connection the pool no longer tracks is ignored, such as one whose active entry passed its
  // deadline.
  if (i == activeConns_.end()) return;
  vlog.debug("Discarding Io to %s from pool, %s", i->destination.c_str(), reason);
  removeActive(i);
}

void IoPool::closeIdle() {
  idleTimer_.stop();
  idleConns_.clear();  // each IoPtr shuts its connection down
}

void IoPool::ioReadable(Io* io) {
  auto i = getIdle(io);
  PLAT_ASSERT(i != idleConns_.end());
  try {
    // Input on an idle connection counts as a failure, like an end of stream or a read error; the
    // entry is dropped either way.
    if (hasInput(io)) throw plat::Exception("unexpected data");
  } catch (const plat::Exception& e) {
    vlog.debug("Removing Io to %s from pool", i->destination.c_str());
    vlog.debug("  %s", plat::ExceptionText(e).c_str());
    const bool first = i == idleConns_.begin();
    idleConns_.erase(i);  // shuts the connection down
    if (first) armIdleTimer();
  }
}

void IoPool::ioShutdown(Io* io) {
  auto i = getIdle(io);
  if (i == idleConns_.end()) return;
  vlog.debug("Removing Io to %s from pool, unexpected shutdown", i->destination.c_str());
  i->iop.release();  // it finishes its own shutdown
  const bool first = i == idleConns_.begin();
  idleConns_.erase(i);
  if (first) armIdleTimer();
}

void IoPool::armIdleTimer() {
  if (idleConns_.empty()) {
    idleTimer_.stop();
    return;
  }
  // Entries are appended with the current time, so the front is the oldest. With a 30000 ms
  // timeout and a front idle for 10000 ms, the timer fires in about 20000 ms.
  idleTimer_.start(msUntil(idleConns_.front().since + idleTimeoutMs_ * plat::kTicksPerMs));
}

void IoPool::armActiveTimer() {
  if (activeConns_.empty()) {
    activeTimer_.stop();
    return;
  }
  activeTimer_.start(msUntil(activeConns_.front().deadline));
}

bool IoPool::timerFired(plat::Timer* timer) {
  const int64_t now = plat::monotonicNow();
  if (timer == &idleTimer_) {
    for (auto i = idleConns_.begin(); i != idleConns_.end();) {
      if (now - i->since < idleTimeoutMs_ * plat::kTicksPerMs) {
        ++i;
        continue;
      }
      vlog.debug("Removing Io to %s from pool, idle time reached", i->destination.c_str());
      i = idleConns_.erase(i);
    }
    armIdleTimer();
    return false;
  }
  for (auto i = activeConns_.begin(); i != activeConns_.end();) {
    // Passing the deadline only drops the entry; the connection stays with its user, whose later
    // release or discard finds no entry.
    if (i->deadline > now) {
      ++i;
      continue;
    }
    const bool waited =
        std::any_of(waitingConns_.begin(), waitingConns_.end(),
                    [&](PoolConnector* pc) { return pc->destination_ == i->destination; });
    if (waited) vlog.debug("Open Io to %s exceeded wait time", i->destination.c_str());
    i = activeConns_.erase(i);
  }
  armActiveTimer();
  // Requests waiting for a destination whose entry just expired restart now, before their own
  // doubled wait ends.
  wakeWaiters();
  return false;
}

}  // namespace io
