#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/TimerManager.h>

#include <poll.h>
#include <cerrno>

namespace plat {

namespace {

thread_local EventManager* tlsCurrent = nullptr;

// Results of EventManager::poll besides a descriptor's index.
constexpr int kTimeout = -1;
constexpr int kMessage = -2;
constexpr int kInterrupted = -3;

}  // namespace

EventManager::EventManager() : previous_(tlsCurrent) {
  handles_.reserve(kMaxHandles);
  handlers_.reserve(kMaxHandles);
  tlsCurrent = this;
}

EventManager::~EventManager() {
  while (!handles_.empty()) {
    EventHandler* handler = handlers_.back();
    handles_.pop_back();
    handlers_.pop_back();
    handler->managerDestroyed();
  }
  tlsCurrent = previous_;
}

EventManager& EventManager::current() {
  if (!tlsCurrent) throw Exception("No EventManager");
  return *tlsCurrent;
}

void EventManager::setHandler(int handle, EventHandler* handler) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] != handle) continue;
    if (handler) {
      handlers_[i] = handler;
    } else {
      handles_.erase(handles_.begin() + i);
      handlers_.erase(handlers_.begin() + i);
    }
    return;
  }
  if (!handler) return;
  if (handles_.size() >= kMaxHandles) throw Exception("Maximum number of events exceeded");
  handles_.push_back(handle);
  handlers_.push_back(handler);
}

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
  for (size_t i = 0; n > 0 && i < handles_.size(); ++i) {
    short r = fds_[i].revents;
    if (r & POLLNVAL) throw SystemExceptionFmt("poll(fd %d)", EBADF, handles_[i]);
    if (r) return static_cast<int>(i);
  }
  // A source that shortened the wait has work of its own when it ends.
  if (n > 0 || wait != timeoutMs) return kMessage;
  return kTimeout;
}

bool EventManager::getMessage(Msg* msg, int timeoutMs, bool* timedOut) {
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
  if (result >= 0) dispatch(static_cast<size_t>(result));
  return taken;
}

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
  for (size_t round = 0; round < handles_.size(); ++round) {
    if (TimerManager* timers = TimerManager::threadInstance()) timers->msToNextTimer();
    int result = poll(nullptr, 0);
    if (result < 0) break;
    dispatch(static_cast<size_t>(result));
  }
}

bool EventManager::dispatchHandle(int handle) {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i] == handle) {
      dispatch(i);
      return true;
    }
  }
  return false;
}

Kicker::Kicker(Kickee* kickee) : kickee_(kickee), manager_(&EventManager::current()) {
  manager_->setHandler(event_.fd(), this);
}

Kicker::~Kicker() {
  if (manager_) manager_->setHandler(event_.fd(), nullptr);
}

void Kicker::processEvent(int handle) {
  event_.reset();
  kickee_->kicked(this);
}

}  // namespace plat
