#include <rdr/FdOutStream.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/FdInStream.h>

namespace rdr {

namespace {

plat::LogSrc vlog("FdOutStream");

constexpr int kMinSendChunk = 32768;

// Hands at most half of the kernel's send buffer to one send, so each call is taken whole.
// Linux reports (and accounts) twice the payload room it grants, so half of the room is a
// quarter of the value read back. The buffer itself is left alone: a size set by hand turns
// off the kernel's autotuning and caps the data in flight, which on a path with 50 ms of delay
// cut throughput from 47 MB/s to 2 MB/s.
int chooseSendChunk(int sock) {
  int size = 0;
  socklen_t len = sizeof size;
  if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return kMinSendChunk;
  return std::max(kMinSendChunk, size / 4);
}

}  // namespace

FdOutStream::FdOutStream(int sock, int maxBufSize)
    : BufferedLazyOutStream(16384, maxBufSize), sock(sock), sendChunk(chooseSendChunk(sock)) {}

FdOutStream::~FdOutStream() {
  callback = nullptr;
  try {
    flushBuffer(false);
  } catch (const plat::Exception& e) {
    vlog.debug("%s", e.str());
  }
  if (own && sock >= 0) close(sock);
}

bool FdOutStream::shutdown() {
  if (bytesPending() == 0 && ::shutdown(sock, SHUT_WR) != 0)
    throw plat::SystemException("shutdown(SHUT_WR)", errno);
  if (callback) callback->shutdownRequested(this);
  return true;
}

int FdOutStream::bytesInTransit() {
  if (tcp == 0) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    const bool isTcp =
        getsockopt(sock, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == IPPROTO_TCP;
    tcp = isTcp ? 1 : -1;
  }
  int queued = 0;
  return tcp > 0 && ioctl(sock, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

int FdOutStream::writeData(const uint8_t* data, int len, bool wait) {
  // A caller that must wait cannot make progress on a failure either, so it always hears of
  // it, even from a stream that otherwise leaves errors to its reading side.
  bool throws = throwErrors || blocking || wait;
  for (;;) {
    // MSG_NOSIGNAL: a peer that reset the connection must not kill the process with SIGPIPE.
    ssize_t n = send(sock, data, std::min(len, sendChunk), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait) {
        if (waitSocket(sock, timeoutMs, false, true)) continue;
        throw plat::TimedOut("Timed out");
      }
      n = 0;
    } else if (n < 0) {
      plat::SystemException e("write", errno);
      if (throws) throw e;
      vlog.debug("%s", e.str());
      return 0;
    }
    if (callback) callback->writeResult(this, n == 0);
    return static_cast<int>(n);
  }
}

}  // namespace rdr
