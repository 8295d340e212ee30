// The epoll side of the socket manager: one level-triggered epoll descriptor per thread,
// itself registered with the thread's event manager.

#include <io/FdManager.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <sys/epoll.h>
#include <algorithm>
#include <cerrno>

namespace io {

namespace {

constexpr size_t kReadyBatch = 64;
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

}  // namespace

FdManager::FdManager(bool nested)
    : timers_(nested),
      wakeTimer_(this),
      previous_(current_),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      ready_(kReadyBatch) {
  if (!epoll_.valid()) throw plat::SystemException("epoll_create1", errno);
  events_.setHandler(epoll_.fd(), this);
  current_ = this;
}

FdManager::~FdManager() {
  while (!handlers_.empty()) {
    FdHandler* h = handlers_.back();
    handlers_.pop_back();
    h->fdManagerDestroyed();
  }
  events_.setHandler(epoll_.fd(), nullptr);
  current_ = previous_;
}

FdManager::Selection* FdManager::findSelection(FdHandler* handler) {
  auto i = std::lower_bound(selected_.begin(), selected_.end(), handler,
                            [](const Selection& s, FdHandler* h) { return s.handler < h; });
  return i != selected_.end() && i->handler == handler ? &*i : nullptr;
}

void FdManager::selectEvents(FdHandler* handler, bool read, bool write, bool except, bool accept,
                             bool addressChange) {
  Selection* selection = findSelection(handler);
  PLAT_ASSERT(selection || hasHandler(handlers_, handler));

  // Out-of-band data is not used, and address changes have no system source here yet.
  const uint32_t events = (read || accept ? kReadEvents : 0u) | (write ? uint32_t{EPOLLOUT} : 0u);
  const int fd = handler->socket;

  if (!events) {
    if (!selection) return;
    if (fd >= 0 && ::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, fd, nullptr) < 0 && errno != ENOENT &&
        errno != EBADF) {
      throw plat::SystemException("epoll_ctl", errno);
    }
    selected_.erase(selected_.begin() + (selection - selected_.data()));
    return;
  }

  if (fd >= 0) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = handler;
    int op = selection ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    int r = ::epoll_ctl(epoll_.fd(), op, fd, &ev);
    // The kernel's view may differ from ours when a descriptor was closed and its number reused.
    if (r < 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
      r = ::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, fd, &ev);
    } else if (r < 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
      r = ::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, fd, &ev);
    }
    if (r < 0) throw plat::SystemException("epoll_ctl", errno);
  }
  if (selection) {
    selection->events = events;
  } else {
    auto i = std::lower_bound(selected_.begin(), selected_.end(), handler,
                              [](const Selection& s, FdHandler* h) { return s.handler < h; });
    selected_.insert(i, Selection{handler, events});
  }
}

void FdManager::clearEvents(int socket) {
  if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, socket, nullptr) < 0 && errno != ENOENT &&
      errno != EBADF) {
    throw plat::SystemException("epoll_ctl", errno);
  }
  std::erase_if(selected_, [socket](const Selection& s) { return s.handler->socket == socket; });
}

void FdManager::processEvent(int handle) {
  PLAT_ASSERT(handle == epoll_.fd());
  int n = ::epoll_wait(epoll_.fd(), ready_.data(), static_cast<int>(ready_.size()), 0);
  if (n < 0) {
    if (errno == EINTR) return;
    throw plat::SystemException("epoll_wait", errno);
  }
  // Only queue here: the delivery pass that follows the event manager's step hands them out.
  // More ready sockets than one batch keep the descriptor readable for the next step.
  for (int i = 0; i < n; ++i) {
    auto* h = static_cast<FdHandler*>(ready_[i].data.ptr);
    const Selection* selection = findSelection(h);
    if (!selection || !hasHandler(handlers_, h)) continue;
    const uint32_t got = ready_[i].events;
    if ((selection->events & EPOLLIN) && (got & (kReadEvents | EPOLLHUP | EPOLLERR))) {
      insertHandler(readablePending_, h);
    }
    if ((selection->events & EPOLLOUT) && (got & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
      insertHandler(writablePending_, h);
    }
  }
}

}  // namespace io
