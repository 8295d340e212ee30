// The epoll side of the socket manager: one level-triggered epoll descriptor per thread,
// itself registered with the thread's event manager.

#include <io/FdManager.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <sys/epoll.h>
#include <cerrno>

namespace io {

namespace {

plat::LogSrc vlog("FdManager");

constexpr size_t kReadyBatch = 64;
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

uint64_t token(uint32_t slot, uint32_t generation) {
  return uint64_t{generation} << 32 | slot;
}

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
  owner_.check("FdManager");
  for (size_t slot = slots_.size(); slot-- > 0;) {
    FdHandler* h = slots_[slot];
    if (!h) continue;
    unregister(h);
    h->fdManagerDestroyed();
  }
  events_.setHandler(epoll_.fd(), nullptr);
  PLAT_ASSERT(current_ == this);
  current_ = previous_;
}

void FdManager::forgetSelection(FdHandler* handler) {
  selectedFds_.erase(handler->selectedFd_);
  handler->selectedFd_ = -1;
  handler->selected_ = 0;
}

void FdManager::select(FdHandler* handler, FdEvents events) {
  // Out-of-band data is not used, and address changes have no system source here yet.
  const uint32_t mask = (hasAny(events, FdEvents::Read | FdEvents::Accept) ? kReadEvents : 0u) |
                        (hasAny(events, FdEvents::PeerClose) ? uint32_t{EPOLLRDHUP} : 0u) |
                        (hasAny(events, FdEvents::Write) ? uint32_t{EPOLLOUT} : 0u);
  const int fd = handler->socket;
  const int old = handler->selectedFd_;

  // Deselecting, or moving to another socket: the old one leaves the kernel's set.
  if (old >= 0 && (!mask || old != fd)) {
    if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_DEL, old, nullptr) < 0) {
      // The socket is gone from the set with its last descriptor; what is left to do is ours.
      vlog.error("Socket %d of %s was closed while selected", old,
                 plat::typeName(typeid(*handler)).c_str());
    }
    forgetSelection(handler);
  }
  if (!mask || fd < 0) return;

  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = token(handler->slot_, generations_[handler->slot_]);
  if (handler->selectedFd_ == fd) {
    if (mask == handler->selected_) return;
    if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_MOD, fd, &ev) < 0) {
      throw plat::SystemExceptionFmt("epoll_ctl(MOD, socket %d of %s)", errno, fd,
                                     plat::typeName(typeid(*handler)).c_str());
    }
    handler->selected_ = mask;
    return;
  }
  auto taken = selectedFds_.find(fd);
  if (taken != selectedFds_.end()) {
    // Its selector closed it without deselecting, and the number came back: that selection
    // is dead (the kernel dropped it with the descriptor).
    FdHandler* stale = taken->second;
    vlog.error("Socket %d of %s was closed while selected; now %s's", fd,
               plat::typeName(typeid(*stale)).c_str(), plat::typeName(typeid(*handler)).c_str());
    forgetSelection(stale);
  }
  if (::epoll_ctl(epoll_.fd(), EPOLL_CTL_ADD, fd, &ev) < 0) {
    throw plat::SystemExceptionFmt("epoll_ctl(ADD, socket %d of %s)", errno, fd,
                                   plat::typeName(typeid(*handler)).c_str());
  }
  selectedFds_[fd] = handler;
  handler->selectedFd_ = fd;
  handler->selected_ = mask;
}

void FdManager::processEvent(int handle) {
  PLAT_ASSERT(handle == epoll_.fd());
  // Room for every selected socket, so one wake queues all that are ready.
  if (ready_.size() < selectedFds_.size()) ready_.resize(selectedFds_.size());
  int n = ::epoll_wait(epoll_.fd(), ready_.data(), static_cast<int>(ready_.size()), 0);
  if (n < 0) {
    if (errno == EINTR) return;
    throw plat::SystemException("epoll_wait", errno);
  }
  // Only queue here: the delivery pass that follows the event manager's step hands them out.
  for (int i = 0; i < n; ++i) {
    const uint64_t t = ready_[i].data.u64;
    const uint32_t slot = static_cast<uint32_t>(t);
    if (slot >= slots_.size() || !slots_[slot] || token(slot, generations_[slot]) != t) continue;
    FdHandler* h = slots_[slot];
    const uint32_t got = ready_[i].events;
    if (got & (EPOLLRDHUP | EPOLLHUP)) h->peerClosed_ = true;
    if ((h->selected_ & kReadEvents) && (got & (kReadEvents | EPOLLHUP | EPOLLERR))) {
      enqueue(kReadable, h);
    }
    if ((h->selected_ & EPOLLOUT) && (got & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
      enqueue(kWritable, h);
    }
  }
}

}  // namespace io
