/*
 * Gives TCP sockets their connected setup and their address texts on top of FdIo. A socket that
 * arrives already connected is set up in the constructor. One that is still connecting is set up
 * from connectEnded, and only when the socket reports no error. The local and peer addresses are
 * read from the socket on first use and kept, and the description and peer name built from them
 * are cached as strings. A failed address read is tried again on the next call.
 */
#include <io/TcpIo.h>

#include <io/Endpoint.h>
#include <io/IoTexts.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace io {

namespace {

// Runs registerTranslations during this file's static initialisation; the bool exists only to make
// that call.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

plat::LogSrc tcpLog("TcpIo");
}  // namespace

TcpIo::TcpIo(int socket, bool closeOnDestroy, bool connecting, int inBufSize, int outBufSize)
    : FdIo(socket, closeOnDestroy, connecting, inBufSize, outBufSize, true) {
  // A connecting socket has no peer yet, so connectEnded does this setup once the connect has
  // finished.
  if (!connecting) setUpConnected();
}

void TcpIo::connectEnded() {
  try {
    // A failed connect gets no setup; its error stays in socketError for the owner to read.
    if (getConnectError() != 0) return;
  } catch (const plat::Exception&) {
    return;  // the owner asks for the error itself
  }
  setUpConnected();
}

void TcpIo::setUpConnected() {
  // Small writes leave at once; if this fails, setDelay only logs it and the connection goes on.
  setDelay(socket, false);
  const IpInfo* l = local();
  const IpInfo* p = peer();
  // Both ends must be loopback; if either address cannot be read, the property is not added.
  if (l && p && l->isLoopback() && p->isLoopback()) addProperty("secureTransport");
}

const IpInfo* TcpIo::address(IpInfo& info, bool& known, bool local) {
  // known is set only after a successful read, so a failure returns null now and the read is tried
  // again on the next call.
  if (!known) {
    try {
      info = IpInfo(socket, local);
      known = true;
    } catch (const plat::Exception& e) {
      tcpLog.debug("%s", e.str());
      return nullptr;
    }
  }
  return &info;
}

const char* TcpIo::getDescription() {
  // Built once; while the peer address cannot be read, the FdIo description is returned and
  // nothing is cached.
  if (tcpDescription.isNull()) {
    const IpInfo* p = peer();
    if (!p) return FdIo::getDescription();
    tcpDescription = p->describe("TCP", hostName.isNull() ? nullptr : hostName.c_str());
  }
  return tcpDescription.c_str();
}

const char* TcpIo::getPeerName() {
  if (hostName.isNull()) return getPeerEndpoint();
  if (peerName.isNull()) {
    const IpInfo* p = peer();
    if (!p) return "";
    // The dialled host is paired with the port actually connected to, and cached like the
    // description.
    peerName = formatEndpoint(hostName.c_str(), p->getPort(), -1, -1);
  }
  return peerName.c_str();
}

const char* TcpIo::getPeerEndpoint() {
  const IpInfo* p = peer();
  return p ? p->getEndpointText() : "";
}

const char* TcpIo::getPeerAddress() {
  const IpInfo* p = peer();
  return p ? p->getHostText() : "";
}

const char* TcpIo::getLocalEndpoint() {
  const IpInfo* l = local();
  return l ? l->getEndpointText() : "";
}

int TcpIo::getConnectError() {
  // A nonzero error is kept because reading SO_ERROR clears it, so a second getsockopt would
  // report 0; a zero result is not cached and is asked again.
  if (socketError) return socketError;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
    throw plat::SystemException("getsockopt", errno);
  socketError = error;
  return error;
}

bool TcpIo::setDelay(int socket, bool delay) {
  // TCP_NODELAY is the inverse of delay: delay false sets it to 1.
  int noDelay = delay ? 0 : 1;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0) return true;
  tcpLog.debug("unable to setsockopt TCP_NODELAY: %d", errno);
  return false;
}

const char* TcpIo::errorText(const plat::SystemException& e, bool connecting) {
  switch (e.errorCode) {
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return plat::translate("io_error_ip_nethostunreach");
    case ECONNRESET:
      return plat::translate(connecting ? "io_error_tcp_conndropped" : "io_error_tcp_connreset");
    case ETIMEDOUT:
      return plat::translate("io_error_tcp_timedout");
    case ECONNREFUSED:
      // A refusal has its own text only while connecting; otherwise null leaves the exception's
      // message to be shown.
      return connecting ? plat::translate("io_error_tcp_connrefused") : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace io
