/*
 * Runs one proxy tunnel attempt. start either adopts the connection it was given or builds a TCP
 * connector to the proxy. Once connected, startAttempt makes this object the connection's handler,
 * starts the 10 s handshake timer and has the subclass send its request. Each readable event then
 * runs processInput until it stops. The subclass ends the attempt with handshakeDone, which wraps
 * the connection in a NamedIo named after the destination, or with fail. TCP failures, time-outs,
 * closes and exceptions all become a ProxyError naming the proxy.
 */
#include <io/Endpoint.h>
#include <io/NamedIo.h>
#include <io/ProxyTcpConnector.h>

#include <plat/LogSrc.h>
#include <plat/Translate.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>

#include <string>

namespace io {

namespace {

plat::LogSrc vlog("ProxyTcpConnector");

// The proxy's end of the connection before the tunnel is up, named as what it is.
constexpr const char* kProxyClosed = "The proxy closed the connection";

// The method text with its one "%s" or "%S" replaced by the proxy.
plat::String fillIn(const char* format, const char* proxy) {
  // Only the first "%S" is replaced, or failing that the first "%s". For example, "HTTP proxy %s"
  // with proxy "p:8080" gives "HTTP proxy p:8080". A format with neither comes back unchanged.
  std::string text(format);
  size_t at = text.find("%S");
  if (at == std::string::npos) at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, proxy);
  return plat::String(text.c_str());
}

}  // namespace

ProxyTcpConnector::ProxyTcpConnector(const char* host, int port, const char* proxyEndpoint,
                                     Io* existing, const char* methodFormat, const char* methodKey)
    : host(unbracketHost(host)),
      port(port),
      proxy(proxyEndpoint),
      methodFormat(methodFormat),
      methodKey(methodKey) {
  // With an adopted connection, start skips connecting to the proxy and goes straight to
  // IoConnectorBase::start.
  if (existing) connection.reset(existing);
}

ProxyTcpConnector::~ProxyTcpConnector() {
  // Drops any TCP attempt and connection, and stops the timer whose callback points at this
  // object.
  cancel();
}

void ProxyTcpConnector::setCredentials(const char* u, const char* p) {
  user.assign(u);
  password.assign(p);
}

plat::String ProxyTcpConnector::getMethodName(bool localised) {
  return fillIn(localised ? plat::translate(methodKey) : methodFormat.c_str(), proxy.c_str());
}

void ProxyTcpConnector::start(IoConnected* cb) {
  if (connection) {
    IoConnectorBase::start(cb);
    return;
  }
  callback = cb;
  connectProxy();
}

void ProxyTcpConnector::connectProxy() {
  // Kept in tcp so the attempt stays alive until connected or connectFailed resets it.
  tcp = makeProxyConnector();
  tcp->start(this);
}

std::unique_ptr<IoConnector> ProxyTcpConnector::makeProxyConnector() {
  plat::String proxyHost;
  int proxyPort = 0;
  // The proxy endpoint is split into host and port, and the host then loses any brackets.
  parseEndpoint(proxy.c_str(), &proxyHost, &proxyPort, -1, 0);
  return makeTcpConnector(unbracketHost(proxyHost.c_str()).c_str(), proxyPort);
}

void ProxyTcpConnector::connected(IoConnector*, Io* io) {
  tcp.reset();
  connection.reset(io);
  startAttempt();
}

void ProxyTcpConnector::connectFailed(IoConnector*, plat::Exception& e) {
  vlog.debug("Connecting to proxy %s failed: %s", proxy.c_str(), e.str());
  tcp.reset();
  // The TCP error itself is only logged; the caller sees the code BadConnection for this proxy.
  ProxyError failure = error("BadConnection");
  reportFailure(failure);
}

void ProxyTcpConnector::startAttempt() {
  // From here on ioReadable and ioShutdown drive the handshake.
  connection->setHandler(this, true);
  in = connection->getInStream();
  out = connection->getOutStream();
  // Started before the request is written, so the 10 s bound covers the whole exchange.
  startHandshakeTimer();
  try {
    sendRequest();
  } catch (plat::Exception& e) {
    failOnException(e);
  }
}

void ProxyTcpConnector::ioReadable(Io*) {
  try {
    // A BlockException means no more input yet, and the next readable event resumes the loop. An
    // end of stream counts as the proxy closing.
    while (processInput()) {
    }
  } catch (rdr::BlockException&) {
  } catch (rdr::EndOfStream&) {
    failOnException(plat::Exception(kProxyClosed));
  } catch (plat::Exception& e) {
    failOnException(e);
  }
}

// Releases rather than resets the connection so it is not deleted twice, then fails as a closed
// proxy.
void ProxyTcpConnector::ioShutdown(Io*) {
  // The connection deletes itself after this call.
  connection.release();
  in = nullptr;
  out = nullptr;
  failOnException(plat::Exception(kProxyClosed));
}

void ProxyTcpConnector::failOnException(const plat::Exception& e) {
  if (*e.typeName())
    vlog.debug("[%s] %s", e.typeName(), e.str());
  else
    vlog.debug("%s", e.str());
  // A ProxyError keeps its own code; any other exception becomes ConnectionError carrying that
  // exception's message.
  if (auto* proxyError = dynamic_cast<const ProxyError*>(&e))
    fail(*proxyError);
  else
    fail(error("ConnectionError", e.str()));
}

bool ProxyTcpConnector::HandshakeTimeout::timerFired(plat::Timer*) {
  vlog.debug("Timed out trying to connect to proxyserver %s", owner->proxy.c_str());
  ProxyError timedOut = owner->error("BadProtocol", "Connecting to Proxy Server timed out");
  owner->reportFailure(timedOut);
  return false;
}

void ProxyTcpConnector::handshakeDone() {
  // The timer is stopped and the handler cleared first, so nothing reaches this connector once the
  // tunnel belongs to the caller.
  stopHandshakeTimer();
  connection->setHandler(nullptr, false);
  in = nullptr;
  out = nullptr;
  auto* tunnel = new NamedIo(connection.release());
  // The tunnel is named after the destination, not the proxy; host is stored without brackets.
  tunnel->peerName = formatEndpoint(host.c_str(), port, -1, -1);
  tunnel->description = tunnel->peerName;
  tunnel->peerAddress = host;
  reportConnected(tunnel);
}

void ProxyTcpConnector::fail(const ProxyError& e) {
  // Copied before cancel; by ProxyError's copy rule the reported copy carries no cause.
  ProxyError reported(e);
  cancel();
  reportFailure(reported);
}

void ProxyTcpConnector::reconnect() {
  dropConnection();
  // connected then runs startAttempt again, which sends the request over the new connection.
  connectProxy();
}

// The stream pointers are cleared before the connection that supplies them is destroyed.
void ProxyTcpConnector::dropConnection() {
  in = nullptr;
  out = nullptr;
  connection.reset();
}

void ProxyTcpConnector::cancel() {
  // Order: the pending TCP attempt, then the connection, then the timer.
  tcp.reset();
  dropConnection();
  stopHandshakeTimer();
}

}  // namespace io
