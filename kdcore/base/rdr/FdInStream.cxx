/*
 * Socket input: readData tries recv without blocking, and a blocking stream then waits in
 * waitSocket's poll. That poll limits each wait to the time-out and, after a signal interruption,
 * waits again for the time left.
 */
#include <rdr/FdInStream.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <plat/Exception.h>
#include <plat/time.h>
#include <rdr/Exception.h>

namespace rdr {

bool waitSocket(int sock, int timeoutMs, bool forRead, bool forWrite) {
  pollfd p{sock, static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0};
  // With no events no descriptor is passed, so poll only sleeps.
  int nfds = p.events ? 1 : 0;
  int64_t deadline = timeoutMs >= 0 ? plat::monotonicNow() + timeoutMs * plat::kTicksPerMs : -1;
  // One extra millisecond, so the wait never ends just short of the deadline.
  int ms = timeoutMs >= 1 && timeoutMs < INT_MAX ? timeoutMs + 1 : timeoutMs;
  for (;;) {
    int r = poll(nfds ? &p : nullptr, nfds, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw plat::SystemException("select", errno);
    if (timeoutMs >= 0) {
      // Interrupted: wait again for what is left until the deadline.
      ms = plat::ticksToWaitMs(deadline - plat::monotonicNow());
    }
  }
}

FdInStream::FdInStream(int sock, int bufSize) : BufferedNonBlockableInStream(bufSize), sock(sock) {}

FdInStream::FdInStream(FdInStream&& other) noexcept
    : BufferedNonBlockableInStream(std::move(other)),
      sock(other.sock),
      own(other.own),
      timedOut(other.timedOut) {
  timeoutMs = other.timeoutMs;
  nonBlocking = other.nonBlocking;
  // The moved-from stream must not close the socket it gave away.
  other.sock = -1;
}

FdInStream::~FdInStream() {
  if (own && sock >= 0) close(sock);
}

int FdInStream::readData(uint8_t* buf, int maxLen) {
  if (timedOut) throw plat::TimedOut("Timed out");
  if (maxLen <= 0) return 0;
  for (;;) {
    // Never blocks in the kernel: a blocking stream waits in poll, where the time-out applies.
    ssize_t n = recv(sock, buf, maxLen, MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    // recv returns 0 when the peer has closed its side.
    if (n == 0) throw EndOfStream("End of IO stream");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw plat::SystemException("read", errno);
    // A non-blocking stream reports no data with 0 instead of waiting.
    if (nonBlocking) return 0;
    if (!waitSocket(sock, timeoutMs, true, false)) throw plat::TimedOut("Timed out");
  }
}

}  // namespace rdr
