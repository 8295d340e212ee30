/*
 * Turns SIGTERM into an eventfd shared by the process. The first acquire creates the descriptor
 * and installs a handler that adds 1 to it, and later acquires only count holders. The release
 * that brings the count to zero restores the saved disposition and closes the descriptor.
 * takeTermSignal reads the counter, which also resets it.
 */
#include <os/linux/TermSignal.h>

#include <plat/Exception.h>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace os {

namespace {

std::mutex lock;
int holders = 0;
struct sigaction previous;
// Atomic because the signal handler reads it without taking the mutex.
std::atomic<int> eventFd{-1};

// Saves and restores errno so the interrupted code sees it unchanged. With no descriptor (-1) the
// signal is dropped.
void onTerm(int) {
  int saved = errno;
  uint64_t one = 1;
  int fd = eventFd.load();
  if (fd >= 0) (void)!write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

int acquireTermSignalEvent() {
  std::lock_guard<std::mutex> l(lock);
  if (holders++ == 0) {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      --holders;
      throw plat::SystemException("eventfd", errno);
    }
    eventFd = fd;
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &previous) < 0) {
      int err = errno;
      eventFd = -1;
      close(fd);
      --holders;
      throw plat::SystemException("sigaction", err);
    }
  }
  return eventFd.load();
}

void releaseTermSignalEvent() {
  std::lock_guard<std::mutex> l(lock);
  // A release without a holder is ignored.
  if (holders == 0 || --holders > 0) return;
  sigaction(SIGTERM, &previous, nullptr);
  int fd = eventFd.exchange(-1);
  close(fd);
}

bool takeTermSignal(int fd) {
  uint64_t count = 0;
  // The descriptor is non-blocking, so with nothing pending the read fails and this returns false.
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace os
