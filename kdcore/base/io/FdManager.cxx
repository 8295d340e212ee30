#include <io/FdManager.h>

#include <unistd.h>
#include <algorithm>

namespace io {

thread_local FdManager* FdManager::current_ = nullptr;

bool FdManager::insertHandler(HandlerSet& set, FdHandler* h) {
  auto i = std::lower_bound(set.begin(), set.end(), h);
  if (i != set.end() && *i == h) return false;
  set.insert(i, h);
  return true;
}

bool FdManager::eraseHandler(HandlerSet& set, FdHandler* h) {
  auto i = std::lower_bound(set.begin(), set.end(), h);
  if (i == set.end() || *i != h) return false;
  set.erase(i);
  return true;
}

bool FdManager::hasHandler(const HandlerSet& set, FdHandler* h) {
  return std::binary_search(set.begin(), set.end(), h);
}

FdHandler::~FdHandler() {
  if (socket >= 0 && closeOnDestroy) ::close(socket);
  socket = -1;
}

FdManager* FdManager::current() {
  return current_;
}

void FdManager::registerHandler(FdHandler* handler, bool add) {
  if (add) {
    insertHandler(handlers_, handler);
    return;
  }
  eraseHandler(handlers_, handler);
  for (HandlerSet* set : {&readablePending_, &writablePending_, &addressChangePending_,
                          &readableNow_, &writableNow_, &addressChangeNow_}) {
    eraseHandler(*set, handler);
  }
}

void FdManager::setEvents(FdHandler* handler, bool read, bool write, bool except, bool accept,
                          bool addressChange) {
  if (!read && !accept && !except) {
    eraseHandler(readablePending_, handler);
    eraseHandler(readableNow_, handler);
  }
  if (!write) {
    eraseHandler(writablePending_, handler);
    eraseHandler(writableNow_, handler);
  }
  if (!addressChange) {
    eraseHandler(addressChangePending_, handler);
    eraseHandler(addressChangeNow_, handler);
  }
  selectEvents(handler, read, write, except, accept, addressChange);
}

void FdManager::queueReadable(FdHandler* handler) {
  insertHandler(readablePending_, handler);
  wake();
}

void FdManager::queueWritable(FdHandler* handler) {
  insertHandler(writablePending_, handler);
  wake();
}

void FdManager::queueAddressChange(FdHandler* handler) {
  insertHandler(addressChangePending_, handler);
  wake();
}

void FdManager::dropWritable(FdHandler* handler) {
  eraseHandler(writablePending_, handler);
  eraseHandler(writableNow_, handler);
}

void FdManager::wake() {
  // A pending wake timer is due already; restarting it would gain nothing.
  if (!wakeTimer_.isRunning()) wakeTimer_.start(0);
}

bool FdManager::timerFired(plat::Timer* timer) {
  return false;
}

void FdManager::deliver(HandlerSet& pending, HandlerSet& now, void (FdHandler::*notify)()) {
  if (now.empty()) {
    now.swap(pending);
  } else {
    // Only when a pass runs inside a notification of another pass.
    for (FdHandler* h : pending)
      insertHandler(now, h);
    pending.clear();
  }
  while (!now.empty()) {
    FdHandler* h = now.back();
    now.pop_back();
    (h->*notify)();
  }
}

void FdManager::processPending() {
  timers_.processTimers();
  deliver(addressChangePending_, addressChangeNow_, &FdHandler::fdAddressChange);
  deliver(readablePending_, readableNow_, &FdHandler::fdReadable);
  deliver(writablePending_, writableNow_, &FdHandler::fdWritable);
}

bool FdManager::getMessage(plat::Msg* msg, int timeoutMs, bool* timedOut) {
  bool taken = events_.getMessage(msg, timeoutMs, timedOut);
  processPending();
  return taken;
}

void FdManager::closeAllExcept(int socket) {
  for (FdHandler* h : handlers_) {
    if (h->socket >= 0 && h->socket != socket) {
      ::close(h->socket);
      h->socket = -1;
    }
  }
}

}  // namespace io
