/*
 * Runs a per-thread event loop over descriptors: setHandler maps each descriptor to an
 * EventHandler, poll waits for input on all of them plus any descriptors a MsgSource adds, and
 * serve passes one ready descriptor to its handler. Managers stack per thread: each constructor
 * makes itself current, and its destructor asserts it still is before restoring the previous one,
 * so managers on a thread must end in reverse order of creation. Each handler counts its
 * registrations in entries_ and keeps manager_ set while any remain, so a dying handler can
 * unregister itself and a dying manager can notify each handler.
 */
#include <plat/Assertion.h>
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

#include <poll.h>
#include <cerrno>

namespace plat {

namespace {

LogSrc vlog("EventManager");

thread_local EventManager* tlsCurrent = nullptr;

// Results of EventManager::poll besides a descriptor's index.
constexpr int kTimeout = -1;
// Returned when only the source's descriptors fired, or when the source changed the wait.
constexpr int kMessage = -2;
constexpr int kInterrupted = -3;

}  // namespace

EventHandler::~EventHandler() {
  if (manager_) manager_->removeHandler(this);
}

EventManager::EventManager() : previous_(tlsCurrent) {
  // Together with the kMaxHandles check in setHandler, these two vectors never grow beyond this
  // capacity.
  handles_.reserve(kMaxHandles);
  handlers_.reserve(kMaxHandles);
  tlsCurrent = this;
}

EventManager::~EventManager() {
  owner_.check("EventManager");
  // Each entry is erased before its handler is told, and a handler with several handles is told
  // once per handle.
  while (!handles_.empty()) {
    EventHandler* handler = handlers_.back();
    erase(handles_.size() - 1);
    handler->managerDestroyed();
  }
  PLAT_ASSERT(tlsCurrent == this);
  tlsCurrent = previous_;
}

EventManager& EventManager::current() {
  if (!tlsCurrent) throw Exception("No EventManager");
  return *tlsCurrent;
}

void EventManager::setHandler(int handle, EventHandler* handler) {
  owner_.check("EventManager");
  if (handler) {
    PLAT_ASSERT_MSG(!handler->manager_ || handler->manager_ == this,
                    "%s is registered with another EventManager",
                    typeName(typeid(*handler)).c_str());
  }
  // A handle already present is replaced or dropped in place; giving it the same handler again
  // changes nothing.
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] != handle) continue;
    if (!handler) {
      erase(i);
    } else if (handlers_[i] != handler) {
      EventHandler* old = handlers_[i];
      // The old handler forgets this manager only when this was its last handle.
      if (--old->entries_ == 0) old->manager_ = nullptr;
      handlers_[i] = handler;
      handler->manager_ = this;
      ++handler->entries_;
    }
    return;
  }
  if (!handler) return;
  if (handles_.size() >= kMaxHandles) throw Exception("Maximum number of events exceeded");
  handles_.push_back(handle);
  handlers_.push_back(handler);
  handler->manager_ = this;
  ++handler->entries_;
}

void EventManager::removeHandler(EventHandler* handler) {
  owner_.check("EventManager");
  // Walking backwards keeps the indices of entries still to be checked valid while erasing.
  for (size_t i = handles_.size(); i-- > 0;)
    if (handlers_[i] == handler) erase(i);
}

void EventManager::erase(size_t index) {
  EventHandler* handler = handlers_[index];
  handles_.erase(handles_.begin() + index);
  handlers_.erase(handlers_.begin() + index);
  if (--handler->entries_ == 0) handler->manager_ = nullptr;
}

// The first handles_.size() entries of fds_ mirror handles_, and the source may append its own
// descriptors and shorten the wait. The result is the lowest ready handle index, else kMessage,
// else kTimeout. Example: handles 5 and 7, the source appends 9, and only 9 is readable: n is 1,
// no handle entry has revents, so the result is kMessage.
int EventManager::poll(MsgSource* source, int timeoutMs) {
  fds_.clear();
  for (int h : handles_)
    fds_.push_back({h, POLLIN, 0});
  int wait = timeoutMs;
  if (source) source->prepareWait(fds_, &wait);
  int n = ::poll(fds_.data(), fds_.size(), wait);
  if (n < 0) {
    if (errno == EINTR) return kInterrupted;
    throw SystemException("poll", errno);
  }
  if (source) source->checkWait(fds_, handles_.size());
  for (size_t i = 0; n > 0 && i < handles_.size(); ++i)
    if (fds_[i].revents) return static_cast<int>(i);
  // A source that shortened the wait has work of its own when it ends.
  if (n > 0 || wait != timeoutMs) return kMessage;
  return kTimeout;
}

// Takes at most one queued message, then checks the handles without waiting. It blocks, together
// with the source, only when no message was taken and no handle is ready, for the caller's timeout
// cut short by the next timer. A negative timeout waits forever: with timeoutMs -1 and a timer due
// in 250 ms it waits 250 ms, and timedOut stays false because the wait was shortened. At most one
// handle is served per call.
bool EventManager::getMessage(Msg* msg, int timeoutMs, bool* timedOut) {
  owner_.check("EventManager");
  MsgSource* source = msg ? &MsgSource::current() : nullptr;
  const bool taken = source && source->takeMessage(msg);

  int result = poll(nullptr, 0);

  int effective = timeoutMs;
  if (TimerManager* timers = TimerManager::threadInstance()) {
    int next = timers->msToNextTimer();
    if (next >= 0 && (effective < 0 || next < effective)) effective = next;
  }

  if (!taken && result == kTimeout && effective != 0) result = poll(source, effective);

  if (timedOut) *timedOut = result == kTimeout && effective == timeoutMs;
  if (result >= 0) serve(static_cast<size_t>(result));
  return taken;
}

void EventManager::serve(size_t index) {
  // POLLNVAL marks a descriptor that is no longer open, so it is unregistered instead of being
  // dispatched.
  if (!(fds_[index].revents & POLLNVAL)) {
    dispatch(index);
    return;
  }
  // Someone closed the descriptor without removing it first: a fault of its owner, but not one
  // worth ending the process over.
  int handle = handles_[index];
  EventHandler* handler = handlers_[index];
  vlog.error("Descriptor %d of %s was closed while registered; dropped", handle,
             typeName(typeid(*handler)).c_str());
  erase(index);
  handler->handleClosed(handle);
}

// Moving the entry to the back means poll, which picks the lowest ready index, favours the other
// handles next time, so one busy descriptor cannot starve the rest. The move happens before
// processEvent, which may change the registrations.
void EventManager::dispatch(size_t index) {
  int handle = handles_[index];
  EventHandler* handler = handlers_[index];
  handles_.erase(handles_.begin() + index);
  handlers_.erase(handlers_.begin() + index);
  handles_.push_back(handle);
  handlers_.push_back(handler);
  handler->processEvent(handle);
}

void EventManager::dispatchPending() {
  owner_.check("EventManager");
  // Makes at most one pass per registered handle, and re-reads the count each round because
  // handlers may add or remove entries. It stops at the first poll that finds nothing ready or is
  // interrupted.
  for (size_t round = 0; round < handles_.size(); ++round) {
    if (TimerManager* timers = TimerManager::threadInstance()) timers->msToNextTimer();
    int result = poll(nullptr, 0);
    if (result < 0) break;
    serve(static_cast<size_t>(result));
  }
}

// Runs the handler without polling; returns false when the handle is not registered.
bool EventManager::dispatchHandle(int handle) {
  owner_.check("EventManager");
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] == handle) {
      dispatch(i);
      return true;
    }
  }
  return false;
}

Kicker::Kicker(Kickee* kickee) : kickee_(kickee) {
  EventManager::current().setHandler(event_.fd(), this);
}

// Draining the event first means a kick set during kicked() is seen by the next poll instead of
// being cleared.
void Kicker::processEvent(int handle) {
  event_.reset();
  kickee_->kicked(this);
}

}  // namespace plat
