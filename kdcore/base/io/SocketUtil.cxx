/*
 * Wraps the POSIX socket calls so that every descriptor created, accepted or duplicated here is
 * close-on-exec from the moment it exists, and turns failures into plat::SystemException carrying
 * errno. Functions that create a socket close it before rethrowing. A process-wide DSCP value
 * stored by setSocketDscp is read by applySocketQos, which acceptSocket calls on every accepted
 * socket and the connect and bind paths call on the non-stream sockets they produce. Buffer sizing
 * and MTU discovery are separate steps a caller applies afterwards.
 */
#include <io/SocketUtil.h>

#include <io/IpInfo.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("SocketUtil");

// Shared by setSocketDscp and applySocketQos from any thread, hence atomic; 0 or below leaves
// sockets unmarked.
std::atomic<int> dscpValue{0};

// Closes the socket without disturbing errno, for the throw that follows.
void closeKeepingErrno(int socket) {
  int saved = errno;
  ::close(socket);
  errno = saved;
}

}  // namespace

int createSocket(int family, int type, int protocol) {
  // Setting the flag in the socket call itself leaves no moment in which a concurrent fork and
  // exec could inherit the descriptor.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void setBlocking(int socket, bool blocking) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) throw plat::SystemException("setBlocking", errno);
  int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  // F_SETFL is only issued when the flag actually changes.
  if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) < 0)
    throw plat::SystemException("setBlocking", errno);
}

bool setInheritable(int socket, bool enable, bool closeOnFail) {
  // Only clearing inheritance is supported, so the function always sets FD_CLOEXEC whatever enable
  // says.
  PLAT_ASSERT(!enable);
  int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0 && ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == 0) return true;
  // errno is preserved so that the caller's exception (setInheritableOrThrow) reports the fcntl
  // failure, not anything close did.
  if (closeOnFail) closeKeepingErrno(socket);
  return false;
}

void setInheritableOrThrow(int socket, bool enable, bool closeOnFail) {
  if (!setInheritable(socket, enable, closeOnFail))
    throw plat::SystemException("setInheritable", errno);
}

bool isInheritable(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) throw plat::SystemException("fcntl(F_GETFD)", errno);
  // A descriptor is inheritable exactly when FD_CLOEXEC is clear.
  return (flags & FD_CLOEXEC) == 0;
}

void connectSocket(int socket, const io::IpInfo& address, int type) {
  int r = ::connect(socket, address.sockAddr(), static_cast<socklen_t>(address.length()));
  // After an interruption the connect goes on by itself; asking again reports its progress.
  while (r < 0 && errno == EINTR)
    r = ::connect(socket, address.sockAddr(), static_cast<socklen_t>(address.length()));
  // EINPROGRESS is the normal answer of a non-blocking socket; EALREADY and EISCONN are what the
  // repeated connect after EINTR reports while, or once, the first one proceeds.
  if (r < 0 && errno != EINPROGRESS && errno != EALREADY && errno != EISCONN)
    throw plat::SystemException("connect", errno);
  // Stream sockets are marked by their owner once connected (TcpAddrConnector calls
  // applySocketQosIfOpen).
  if (type != SOCK_STREAM) applySocketQos(socket, &address);
}

int openConnectedSocket(const io::IpInfo& address, int type, bool blocking) {
  // SOCK_NONBLOCK makes connect return at once with EINPROGRESS instead of waiting.
  int s = createSocket(address.getFamily(), type | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (s < 0) throw plat::SystemException("socket", errno);
  try {
    connectSocket(s, address, type);
  } catch (...) {
    ::close(s);
    throw;
  }
  return s;
}

int openBoundSocket(const io::IpInfo& address, int type) {
  int s = createSocket(address.getFamily(), type, 0);
  if (s < 0) throw plat::SystemException("socket", errno);
  if (::bind(s, address.sockAddr(), static_cast<socklen_t>(address.length())) < 0) {
    // The exception is built before close so it holds bind's errno, which close could overwrite.
    plat::SystemException e("bind", errno);
    ::close(s);
    throw e;
  }
  if (type == SOCK_DGRAM) applySocketQos(s, &address);
  return s;
}

int acceptSocket(int listening) {
  int s;
  do {
    // Interrupted accepts are retried; a non-interrupted failure is classified below.
    s = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    switch (errno) {
      // EAGAIN: no connection is waiting on a non-blocking listener.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      // Network errors of the waiting connection: the listener itself is fine.
      case EPROTO:
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case ENOPROTOOPT:
      case ENONET:
        return -1;
      default:
        break;
    }
    throw plat::SystemException("accept", errno);
  }
  applySocketQos(s, nullptr);
  return s;
}

int duplicateSocket(int socket) {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 0 and sets close-on-exec in the same
  // call.
  int s = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (s < 0) throw plat::SystemException("dup", errno);
  return s;
}

int setSocketBufferSize(int socket, int wanted, int option, const char* name) {
  auto current = [&] {
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(socket, SOL_SOCKET, option, &size, &len) < 0)
      throw plat::SystemExceptionFmt("getsockopt(%s)", errno, name);
    return size;
  };
  int size = current();
  // Never lowers: an existing size at or above wanted is returned unchanged.
  if (size >= wanted) return size;
  while (size > 0) {
    // The size is read back because the system may apply a value other than the one requested.
    if (::setsockopt(socket, SOL_SOCKET, option, &wanted, sizeof wanted) == 0) return current();
    if (errno != ENOBUFS) throw plat::SystemExceptionFmt("setsockopt(%s)", errno, name);
    // On ENOBUFS the request shrinks by a fifth each round, dividing first: wanted 1000000 becomes
    // 800000, then 640000, until it succeeds or drops to the size already in effect.
    wanted = wanted / 5 * 4;
    if (size >= wanted) return size;
  }
  return size;
}

int setReceiveBufferSize(int socket, int wanted) {
  int size = setSocketBufferSize(socket, wanted, SO_RCVBUF, "SO_RCVBUF");
  vlog.debug("Using receive buffer size of %d KiB", size / 1024);
  return size;
}

int setSendBufferSize(int socket, int wanted) {
  int size = setSocketBufferSize(socket, wanted, SO_SNDBUF, "SO_SNDBUF");
  vlog.debug("Using send buffer size of %d KiB", size / 1024);
  return size;
}

bool setMtuDiscovery(int socket, int family, bool probe) {
  const char* mode = probe ? "IP_PMTUDISC_PROBE" : "IP_PMTUDISC_DONT";
  if (family == AF_INET) {
    int value = probe ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
    if (::setsockopt(socket, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value) == 0) return true;
    vlog.debug("setsockopt(IP_MTU_DISCOVER,%s): %s", mode, std::strerror(errno));
    return false;
  }
  if (family == AF_INET6) {
    // The system would otherwise fragment large datagrams locally, which defeats probing.
    int value = probe ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_DONT;
    if (::setsockopt(socket, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &value, sizeof value) != 0)
      vlog.debug("setsockopt(IPV6_MTU_DISCOVER,%s): %s", mode, std::strerror(errno));
    return true;
  }
  return false;
}

void setSocketDscp(int value) {
  dscpValue = value;
}

void applySocketQos(int socket, const io::IpInfo*) {
  const int dscp = dscpValue;
  if (dscp <= 0) return;
  int family = 0;
  socklen_t len = sizeof family;
  // If the family cannot be read it stays 0 and the EAFNOSUPPORT branch below logs the failure.
  if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &len) < 0) family = 0;
  // The code point fills the upper six bits of the traffic-class byte.
  int tos = (dscp & 0x3f) << 2;
  int r = -1;
  if (family == AF_INET) {
    r = ::setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  } else if (family == AF_INET6) {
    r = ::setsockopt(socket, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
  } else {
    errno = EAFNOSUPPORT;
  }
  if (r < 0) vlog.debug("Unable to enable Quality of Service for socket: %d.", errno);
}

void applySocketQosIfOpen(int socket) {
  // A negative descriptor means no socket, so nothing is marked.
  if (socket >= 0) applySocketQos(socket, nullptr);
}

}  // namespace os
