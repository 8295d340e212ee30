#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/time.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace plat {

void Handle::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool Handle::wait(int ms) const {
  // A signal may cut poll short; wait again for what is left of the limit.
  const int64_t deadline = ms < 0 ? -1 : monotonicMs() + ms;
  for (;;) {
    pollfd p = {fd_, POLLIN, 0};
    int left = ms < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - monotonicMs()));
    int n = ::poll(&p, 1, left);
    if (n > 0) {
      if (p.revents & POLLNVAL) throw SystemException("poll", EBADF);
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) throw SystemException("poll", errno);
  }
}

Event::Event(bool initialState)
    : Handle(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!valid()) throw SystemException("eventfd", errno);
}

void Event::set() {
  uint64_t one = 1;
  // EAGAIN means the counter is already huge: the event is set either way.
  while (::write(fd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::reset() {
  uint64_t count;
  while (::read(fd(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace plat
