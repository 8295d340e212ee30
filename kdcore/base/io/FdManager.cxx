/*
 * Keeps the manager's bookkeeping: the slot table of registered handlers, one queue per
 * notification kind with its pending and in-pass halves, and the handlers waiting for a pass to
 * end. Each handler's queued_ bits say which half of which queue holds it, so queueing twice adds
 * one entry and removal needs no search beyond one vector. A delivery pass runs timers, then
 * address-change, readable and writable queues; removals during a pass null entries instead of
 * erasing them so the index in use stays valid. FdHandler's destructor and closeSocket live here
 * because they use the manager's private selection.
 */
#include <io/FdManager.h>
#include <plat/Assertion.h>

#include <unistd.h>
#include <algorithm>
#include <utility>

namespace io {

// Each thread sees only its own manager.
thread_local FdManager* FdManager::current_ = nullptr;

FdHandler::~FdHandler() {
  // Unregistering before the close deselects the socket while its descriptor still exists.
  if (manager_) manager_->registerHandler(this, false);
  if (socket >= 0 && closeOnDestroy) ::close(socket);
  socket = -1;
}

void FdHandler::closeSocket() {
  if (manager_) manager_->select(this, FdEvents::None);
  if (socket >= 0) ::close(socket);
  socket = -1;
}

FdManager* FdManager::current() {
  return current_;
}

void FdManager::checkRegistered(FdHandler* handler, const char* operation) const {
  owner_.check("FdManager");
  PLAT_ASSERT_MSG(handler->manager_ == this, "%s of %s, which is not registered here", operation,
                  plat::typeName(typeid(*handler)).c_str());
}

void FdManager::registerHandler(FdHandler* handler, bool add) {
  owner_.check("FdManager");
  if (!add) {
    // Removing a handler that is not registered here does nothing.
    if (handler->manager_ == this) unregister(handler);
    return;
  }
  // Adding a handler twice does nothing.
  if (handler->manager_ == this) return;
  PLAT_ASSERT_MSG(!handler->manager_, "%s is registered with another FdManager",
                  plat::typeName(typeid(*handler)).c_str());
  uint32_t slot;
  // Freed slots are reused last-freed first; a new slot starts at generation 0.
  if (freeSlots_.empty()) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back(handler);
    generations_.push_back(0);
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[slot] = handler;
  }
  handler->manager_ = this;
  handler->slot_ = slot;
  // A newly registered handler has nothing queued.
  handler->queued_ = 0;
  ++handlerCount_;
}

void FdManager::unregister(FdHandler* handler) {
  select(handler, FdEvents::None);
  for (int kind = 0; kind < kKinds; ++kind)
    drop(static_cast<Kind>(kind), handler);
  // The entry is nulled, not erased, so a running endPass keeps its index.
  if (handler->passEnd_) {
    handler->passEnd_ = false;
    *std::find(passEnd_.begin(), passEnd_.end(), handler) = nullptr;
  }
  slots_[handler->slot_] = nullptr;
  // A slot freed at generation 0 is reused at generation 1, so a token naming the old handler no
  // longer matches.
  ++generations_[handler->slot_];
  freeSlots_.push_back(handler->slot_);
  handler->manager_ = nullptr;
  --handlerCount_;
}

void FdManager::setEvents(FdHandler* handler, FdEvents events) {
  checkRegistered(handler, "setEvents");
  // Accept, Except and PeerClose all keep a readable notification.
  if (!hasAny(events, FdEvents::Read | FdEvents::Accept | FdEvents::Except | FdEvents::PeerClose))
    drop(kReadable, handler);
  if (!hasAny(events, FdEvents::Write)) drop(kWritable, handler);
  if (!hasAny(events, FdEvents::AddressChange)) drop(kAddressChange, handler);
  select(handler, events);
}

void FdManager::queue(Kind kind, FdHandler* handler) {
  checkRegistered(handler, "queueing a notification");
  enqueue(kind, handler);
  wake();
}

void FdManager::enqueue(Kind kind, FdHandler* handler) {
  // Bits for kind k are 1<<2k pending and 2<<2k in pass: kReadable uses 4 and 8, kWritable 16 and
  // 32.
  if (!(handler->queued_ & pendingBit(kind))) {
    handler->queued_ |= pendingBit(kind);
    queues_[kind].pending.push_back(handler);
  }
}

void FdManager::drop(Kind kind, FdHandler* handler) {
  Queue& q = queues_[kind];
  if (handler->queued_ & pendingBit(kind)) {
    handler->queued_ &= ~pendingBit(kind);
    q.pending.erase(std::find(q.pending.begin(), q.pending.end(), handler));
  }
  // In the pass under way the entry is nulled so q.next stays right; entries before q.next already
  // lost their bit.
  if (handler->queued_ & nowBit(kind)) {
    handler->queued_ &= ~nowBit(kind);
    *std::find(q.now.begin() + q.next, q.now.end(), handler) = nullptr;
  }
}

void FdManager::queueReadable(FdHandler* handler) {
  queue(kReadable, handler);
}

void FdManager::queueWritable(FdHandler* handler) {
  queue(kWritable, handler);
}

void FdManager::queueAddressChange(FdHandler* handler) {
  queue(kAddressChange, handler);
}

void FdManager::dropWritable(FdHandler* handler) {
  checkRegistered(handler, "dropWritable");
  drop(kWritable, handler);
}

void FdManager::wake() {
  owner_.check("FdManager");
  // A pending wake timer is due already; restarting it would gain nothing.
  if (!wakeTimer_.isRunning()) wakeTimer_.start(0);
}

bool FdManager::timerFired(plat::Timer* timer) {
  return false;
}

void FdManager::deliver(Kind kind, void (FdHandler::*notify)()) {
  Queue& q = queues_[kind];
  // A fresh pass takes everything pending and moves each handler's bit from pending to in-pass.
  if (q.next >= q.now.size()) {
    q.now.clear();
    q.next = 0;
    q.now.swap(q.pending);
    for (FdHandler* h : q.now)
      h->queued_ = (h->queued_ & ~pendingBit(kind)) | nowBit(kind);
  } else {
    // Only when a pass runs inside a notification of another pass: it carries on with the
    // outer pass's rest, then takes what was queued since.
    for (FdHandler* h : q.pending) {
      h->queued_ &= ~pendingBit(kind);
      // A handler still due in the outer pass is not added twice.
      if (h->queued_ & nowBit(kind)) continue;
      h->queued_ |= nowBit(kind);
      q.now.push_back(h);
    }
    q.pending.clear();
  }
  while (q.next < q.now.size()) {
    FdHandler* h = q.now[q.next++];
    if (!h) continue;
    // Cleared before the call, so the handler may requeue itself for the next pass.
    h->queued_ &= ~nowBit(kind);
    (h->*notify)();
  }
  // Also reached when a nested pass already delivered the rest.
  q.now.clear();
  q.next = 0;
}

void FdManager::processPending() {
  owner_.check("FdManager");
  // Nested in another pass: what that one held goes before anything here may wait for it.
  endPass();
  // Depth lets inPass report a nested call.
  ++passDepth_;
  try {
    timers_.processTimers();
    deliver(kAddressChange, &FdHandler::fdAddressChange);
    deliver(kReadable, &FdHandler::fdReadable);
    deliver(kWritable, &FdHandler::fdWritable);
  } catch (...) {
    // An escaping exception still restores the depth and tells waiting handlers.
    --passDepth_;
    endPass();
    throw;
  }
  --passDepth_;
  endPass();
}

void FdManager::tellWhenPassEnds(FdHandler* handler) {
  checkRegistered(handler, "tellWhenPassEnds");
  // A handler is told once per pass however often it asks.
  if (handler->passEnd_) return;
  handler->passEnd_ = true;
  passEnd_.push_back(handler);
}

void FdManager::endPass() {
  // A handler told may ask again or remove others.
  for (size_t i = 0; i < passEnd_.size(); ++i) {
    // The size is read again each step, so a handler that asks again from fdPassEnded is told
    // again in this loop.
    FdHandler* h = std::exchange(passEnd_[i], nullptr);
    if (!h) continue;
    h->passEnd_ = false;
    h->fdPassEnded();
  }
  passEnd_.clear();
}

bool FdManager::getMessage(plat::Msg* msg, int timeoutMs, bool* timedOut) {
  // A loop run inside a pass: what the pass holds must not wait through this wait.
  endPass();
  bool taken = events_.getMessage(msg, timeoutMs, timedOut);
  // The pass runs whether or not a message was taken.
  processPending();
  return taken;
}

void FdManager::closeAllExcept(int socket) {
  owner_.check("FdManager");
  // closeSocket keeps handlers registered, so the table does not change during the loop; empty
  // slots are skipped.
  for (FdHandler* h : slots_)
    if (h && h->socket >= 0 && h->socket != socket) h->closeSocket();
}

}  // namespace io
