/*
 * Connects to a host name over TCP, either on the event loop or synchronously. TcpConnector
 * resolves the name on the thread's resolver, then builds one TcpAddrConnector per address under
 * an IoConnectorMulti that staggers their starts, and relays the first connection or the failure
 * to its own callback. TcpAddrConnector opens a non-blocking socket, waits for it to become
 * writable, checks the connect error and hands the finished TcpIo on; it owns that TcpIo until
 * handed over, and shuts it down on failure, cancellation or destruction.
 */
#include <io/Endpoint.h>
#include <io/IoTexts.h>
#include <io/SocketUtil.h>
#include <io/TcpConnector.h>
#include <io/TcpIo.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace io {

namespace {

[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

plat::LogSrc tcpLog("TcpConnector");
plat::LogSrc addrLog("TcpAddrConnector");

}  // namespace

// ---- TcpConnector

TcpConnector::TcpConnector(const char* host, int port) : host_(unbracketHost(host)), port_(port) {}

// parseEndpoint sets port_ from the endpoint text, basePort and portRange; the host is unbracketed
// afterwards.
TcpConnector::TcpConnector(const char* endpoint, int basePort, int portRange) {
  plat::String host;
  parseEndpoint(endpoint, &host, &port_, basePort, portRange);
  host_ = unbracketHost(host.c_str());
}

TcpConnector::~TcpConnector() {
  if (resolver_) resolver_->cancel(this);
}

void TcpConnector::start(IoConnected* callback) {
  callback_ = callback;
  IpResolver* resolver = getThreadIpResolver();
  // A look-up still running from an earlier start is cancelled so its results cannot arrive as
  // well.
  if (resolver_) resolver_->cancel(this);
  resolver_ = resolver;
  resolver->resolve(this, host_.c_str(), port_, 0);
}

void TcpConnector::resolved(IpResolver*, const std::vector<IpInfo>& addresses) {
  // The look-up is over, so the destructor must not cancel it.
  resolver_ = nullptr;
  if (addresses.empty()) {
    // The resolver may find a name without an address of any family.
    GetAddrInfoException error("getaddrinfo", EAI_NONAME);
    if (callback_) callback_->connectFailed(this, error);
    return;
  }
  auto multi = std::make_unique<IoConnectorMulti>(kStaggerMs);
  for (const IpInfo& address : addresses)
    multi->add(std::make_unique<TcpAddrConnector>(address, host_.c_str()));
  // Replaces, and so releases, the attempts of any earlier start.
  multi_ = std::move(multi);
  multi_->start(this);
}

void TcpConnector::resolveFailed(IpResolver*, const plat::Exception& error) {
  resolver_ = nullptr;
  // The resolver's exceptions are its own non-const objects; passing the object itself keeps
  // its type (GetAddrInfoException and its user text) for the callback.
  if (callback_) callback_->connectFailed(this, const_cast<plat::Exception&>(error));
}

void TcpConnector::connected(IoConnector*, Io* io) {
  if (callback_)
    callback_->connected(this, io);
  else
    io->shutdown(false, false);
}

void TcpConnector::connectFailed(IoConnector*, plat::Exception& error) {
  if (callback_) callback_->connectFailed(this, error);
}

Io* TcpConnector::connect() {
  tcpLog.debug("connect to %s:%d", host_.c_str(), port_);
  std::vector<IpInfo> addresses;
  resolveHost(addresses, host_.c_str(), port_, 0);
  if (addresses.empty()) throw GetAddrInfoException("getaddrinfo", EAI_NONAME);
  // The synchronous form tries the same addresses through the multi connector's blocking connect.
  IoConnectorMulti multi(-1);
  for (const IpInfo& address : addresses)
    multi.add(std::make_unique<TcpAddrConnector>(address, host_.c_str()));
  return multi.connect();
}

plat::String TcpConnector::getMethodName(bool localised) {
  return plat::String(localised ? plat::translate("io_tcp_connection_type") : "Direct TCP");
}

// ---- TcpAddrConnector

TcpAddrConnector::TcpAddrConnector(const IpInfo& address, const char* hostName)
    : address_(address), hostName_(hostName) {}

TcpAddrConnector::~TcpAddrConnector() {
  cancel();
}

void TcpAddrConnector::startAttempt() {
  addrLog.debug("Trying TCP to %s", address_.getEndpointText());
  try {
    const int socket = os::openConnectedSocket(address_, SOCK_STREAM, false);
    io_ = new TcpIo(socket, true, true);
    io_->setHostName(hostName_.c_str());
    // The TcpIo reports back through ioWritable when the connect completes or fails, and through
    // ioShutdown if it ends first.
    io_->setHandler(this, false);
  } catch (plat::Exception& e) {
    fail(e);
  }
}

void TcpAddrConnector::ioWritable(Io* io) {
  PLAT_ASSERT(io_ == io);
  try {
    const int error = io_->getConnectError();
    if (error != 0) throw plat::SystemException("connect", error);
    // Marks the now connected stream socket with the DSCP value, which openConnectedSocket skips
    // for stream sockets.
    os::applySocketQosIfOpen(io_->socket);
    io_->setHandler(nullptr, false);
  } catch (plat::Exception& e) {
    fail(e);
    return;
  }
  // io_ is cleared before handing over so that the destructor's cancel does not shut the delivered
  // connection down.
  reportConnected(std::exchange(io_, nullptr));
}

void TcpAddrConnector::ioShutdown(Io*) {
  // The connection ended itself while connecting; it is deleted after this returns.
  io_ = nullptr;
  plat::SystemException error("connect", ECONNABORTED);
  fail(error);
}

void TcpAddrConnector::fail(plat::Exception& error) {
  addrLog.debug("TCP to %s failed: %s", address_.getEndpointText(),
                plat::ExceptionText(error).c_str());
  // The pending connection is shut down before the failure is reported.
  cancel();
  reportFailure(error);
}

void TcpAddrConnector::cancel() {
  if (io_) std::exchange(io_, nullptr)->shutdown(false, false);
}

Io* TcpAddrConnector::connect() {
  addrLog.debug("Trying TCP to %s", address_.getEndpointText());
  const int socket = os::openConnectedSocket(address_, SOCK_STREAM, true);
  // A blocking connect has already finished here, so the Io is returned without a handler.
  auto* io = new TcpIo(socket, true, false);
  io->setHostName(hostName_.c_str());
  return io;
}

const char* TcpAddrConnector::errorText(const plat::SystemException& e) {
  return TcpIo::errorText(e, true);
}

}  // namespace io
