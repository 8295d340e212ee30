#include <http/HarDocument.h>
#include <http/ProxyConfig.h>
#include <http/ProxyFetcherConnector.h>
#include <http/native/NativeHttpClient.h>
#include <http/native/NativeHttpRequest.h>

#include <io/Endpoint.h>
#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/IpInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <cstring>

namespace http {

namespace {

plat::LogSrc vlog("HttpClient");

int defaultPort(const char* scheme) {
  // Any scheme other than "https" gets port 80.
  return strcmp(scheme, "https") == 0 ? 443 : 80;
}

}  // namespace

NativeHttpClient::NativeHttpClient(std::unique_ptr<SslConnectorFactory> sslFactory)
    : plainHttpAllowed(!sslFactory),
      sslFactory(std::move(sslFactory)),
      createdTime(plat::getSystemTime()) {}

NativeHttpClient::~NativeHttpClient() = default;

std::unique_ptr<HttpRequest> NativeHttpClient::createRequest(const char* method, const char* url) {
  io::EndpointUri s(url);
  const char* scheme = s.scheme.c_str() ? s.scheme.c_str() : "";
  PLAT_ASSERT_MSG(strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0,
                  "s.scheme == \"http\" || s.scheme == \"https\"");
  // A URL with a fragment throws.
  if (s.fragment.c_str()) throw plat::Exception("should not send request with fragment");
  bool allowed = strcmp(scheme, "http") == 0 ? plainHttpAllowed : sslFactory != nullptr;
  PLAT_ASSERT_MSG(allowed, "allowed");
  plat::String hostText = io::normaliseEndpoint(s.host.c_str(), defaultPort(scheme));
  // The origin holds only the scheme and the normalised host, so user info never enters the
  // request URL.
  plat::DString origin, full;
  origin.appendFmt("%s://%s", scheme, hostText.c_str());
  plat::String target = io::makeUriPath(s.path.c_str(), s.query.c_str());
  full.appendFmt("%s%s", origin.c_str(), target.c_str());
  auto request = std::make_unique<NativeHttpRequest>(
      this, full.c_str(), hostText.c_str(), origin.c_str(), s.path.c_str() ? s.path.c_str() : "",
      s.query.c_str(), method);
  // Basic authentication is set only when the URL carries both a user and a password.
  if (s.user.c_str() && !s.password.isNull())
    request->setBasicAuth(s.user.c_str(), s.password.c_str());
  return request;
}

void NativeHttpClient::closeIdleConnections() {
  pool.closeIdle();
}

std::unique_ptr<io::IoConnector> NativeHttpClient::makeConnector(const char* key) {
  io::EndpointUri s(key);
  // A destination without a scheme, or with one other than http or https, gives null;
  // createConnector turns null into an exception.
  if (!s.scheme.c_str()) return nullptr;
  plat::String host;
  int port = 0;
  if (strcmp(s.scheme.c_str(), "http") == 0) {
    io::parseEndpoint(s.host.c_str(), &host, &port, 80, 0);
    return makeTcpConnector(host.c_str(), port);
  }
  if (strcmp(s.scheme.c_str(), "https") != 0) return nullptr;
  PLAT_ASSERT_MSG(sslFactory.get(), "sslFactory.get()");
  io::parseEndpoint(s.host.c_str(), &host, &port, 443, 0);
  plat::String serverName;
  try {
    plat::String bare = io::unbracketHost(host.c_str());
    // fromNumericText throws for a host name, and that throw is what sets serverName. For "[::1]"
    // the parse succeeds, serverName stays null, and TLS runs without a name.
    io::IpInfo::fromNumericText(bare.c_str(), port);
  } catch (plat::Exception&) {
    serverName = io::formatEndpoint(host.c_str(), port, -1, -1);
  }
  // TLS is layered over the proxy-aware connector, so any proxy tunnel is set up first and the
  // handshake then runs through it.
  return sslFactory->makeConnector(makeTcpConnector(host.c_str(), port), serverName.c_str());
}

std::unique_ptr<io::IoConnector> NativeHttpClient::makeTcpConnector(const char* host, int port) {
  return io::ProxyFetcherConnector::create(ProxyConfig::current, host, port);
}

std::unique_ptr<io::IoConnector> NativeHttpClient::createConnector(const char* destination) {
  std::unique_ptr<io::IoConnector> connector = makeConnector(destination);
  if (!connector) throw plat::Exception("No connector for %s", destination);
  return connector;
}

std::unique_ptr<io::IoConnector> NativeHttpClient::getPoolConnector(const char* origin,
                                                                    int waitMs) {
  return std::make_unique<io::IoPool::PoolConnector>(&pool, origin, waitMs);
}

int64_t NativeHttpClient::newConnectionTime(io::IoConnector* connector) {
  return io::IoPool::connectStartTime(connector);
}

void NativeHttpClient::putConnection(const char* origin, io::Io* io) {
  pool.release(origin, io);
}

void NativeHttpClient::discardConnection(io::Io* io, const char* reason) {
  pool.discard(io, reason);
}

void NativeHttpClient::recordHar(NativeHttpRequest* request) {
  // Nothing is recorded while the httpHarDump parameter is off.
  if (!httpHarDump.getValue()) return;
  HarDocument& har = HarDocument::instance();
  // One page per client, created at the first recorded request and stamped with the client's
  // creation time.
  if (!harPageId.c_str()) harPageId = har.addPage(createdTime);
  har.addEntry(harPageId.c_str(), *request);
  try {
    // The archive is saved after every entry; a failure to save is logged and does not affect the
    // request.
    har.save();
  } catch (plat::Exception& e) {
    vlog.error("Unable to save the HTTP archive: %s", e.str());
  }
}

}  // namespace http
