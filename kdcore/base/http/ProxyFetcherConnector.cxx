/*
 * Chooses where a connection's proxy comes from, then connects through it. createProxyFetcher
 * yields a fixed answer from a configured URL, a direct answer for a value without a scheme, a
 * failure when the setting cannot be read, or the system's settings for "<system>" or no
 * configuration. ProxyFetcherConnector asks that fetcher and turns the URL it answers into an HTTP
 * CONNECT tunnel, a SOCKS 5 tunnel or a plain TCP connector. It then starts that connector and
 * relays its result. The fetcher and the inner connector are each kept alive while their own
 * report runs.
 */
#include <http/HttpConnectConnector.h>
#include <http/ProxyConfig.h>
#include <http/ProxyFetcherConnector.h>
#include <http/SystemProxySettings.h>

#include <io/Endpoint.h>
#include <io/IoTexts.h>
#include <io/ProxyError.h>
#include <io/Socks5Connector.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cstring>

namespace http {

namespace {
// The description of a connection through the proxy settings is a text of the network library.
[[maybe_unused]] const bool gIoTexts = (io::registerTranslations(), true);
}  // namespace

std::unique_ptr<io::ProxyFetcher> createProxyFetcher(ProxyConfig* config, const char* host,
                                                     int port) {
  io::ProxyCredentials credentials;
  if (config) {
    credentials.password = config->getPassword();
    plat::String user = config->getUserName();
    // An empty user name counts as none.
    if (user.c_str() && *user.c_str()) credentials.user = std::move(user);
  }
  if (config) {
    try {
      plat::String server = config->getProxyServer();
      if (strcmp(server.c_str(), ProxyConfig::kSystem) != 0) {
        io::EndpointUri uri(server.c_str());
        if (uri.scheme.c_str() && *uri.scheme.c_str())
          return std::make_unique<io::ProxyFetcherSync>(server.c_str(), std::move(credentials));
        return std::make_unique<io::ProxyFetcherSync>("direct://", io::ProxyCredentials());
      }
    } catch (const plat::Exception& e) {
      // A configured proxy that cannot be read fails the connection rather than going around
      // it. The text may hold a password, so the error names the setting only.
      return std::make_unique<io::ProxyFetcherFailure>(
          io::ProxyError("BadProtocol", "ProxyServer", e.str()));
    }
  }
  // The configured user name and password belong to the configured proxy server: a proxy that
  // the system names gets only its own credentials.
  SystemProxySettings settings(host, port);
  // Without a configuration, the option is 0.
  settings.setOption(config ? config->getOption() : 0);
  return settings.getFetcher(io::ProxyCredentials());
}

std::unique_ptr<io::ProxyFetcher> proxyFetcherForUrl(ProxyConfig* config, const char* url) {
  io::EndpointUri uri(url);
  const char* scheme = uri.scheme.c_str() ? uri.scheme.c_str() : "";
  // The destination's default port follows its scheme: 80 for http, 443 for https, and 1080 for
  // socks and socks5. Any other scheme passes -1.
  int defaultPort = -1;
  if (strcmp(scheme, "http") == 0) defaultPort = 80;
  if (strcmp(scheme, "https") == 0) defaultPort = 443;
  if (strcmp(scheme, "socks") == 0 || strcmp(scheme, "socks5") == 0) defaultPort = 1080;
  plat::String host;
  int port = 0;
  io::parseEndpoint(uri.host.c_str() ? uri.host.c_str() : "", &host, &port, defaultPort, 0);
  return createProxyFetcher(config, io::unbracketHost(host.c_str()).c_str(), port);
}

}  // namespace http

namespace io {

namespace {
// Built on first use, so logging here does not depend on the order in which files' statics are
// initialised.
plat::LogSrc& proxyLog() {
  static plat::LogSrc log("ProxyFetcherConnector");
  return log;
}
}  // namespace

std::unique_ptr<ProxyFetcherConnector> ProxyFetcherConnector::create(http::ProxyConfig* config,
                                                                     const char* host, int port) {
  return std::make_unique<ProxyFetcherConnector>(host, port,
                                                 http::createProxyFetcher(config, host, port));
}

ProxyFetcherConnector::ProxyFetcherConnector(const char* host, int port,
                                             std::unique_ptr<ProxyFetcher> fetcher)
    : host(host), port(port), fetcher(std::move(fetcher)) {}

ProxyFetcherConnector::~ProxyFetcherConnector() = default;

plat::String ProxyFetcherConnector::getMethodName(bool localised) {
  // Once connected, the name is the inner connector's, such as the HTTP CONNECT tunnel's.
  if (isConnected && inner) return inner->getMethodName(localised);
  return plat::String(localised ? plat::translate("io_proxy_connection_desc")
                                : "Direct TCP via proxy settings");
}

void ProxyFetcherConnector::startAttempt() {
  fetcher->fetch(this);
}

void ProxyFetcherConnector::cancel() {
  // Destroying the fetcher ends any query it still runs.
  fetcher.reset();
  inner.reset();
}

std::unique_ptr<IoConnector> ProxyFetcherConnector::makeConnector(
    const char* scheme, const char* proxy, const ProxyCredentials& credentials) {
  std::unique_ptr<ProxyTcpConnector> tunnel;
  // Any scheme other than http and socks, "direct" included, connects straight to the destination.
  if (strcmp(scheme, "http") == 0)
    tunnel = std::make_unique<http::HttpConnectConnector>(host.c_str(), port, proxy);
  else if (strcmp(scheme, "socks") == 0)
    tunnel = std::make_unique<Socks5Connector>(host.c_str(), port, proxy);
  else
    return makeTcpConnector(host.c_str(), port);
  // Credentials go to the tunnel only when a user or a password is present.
  if (credentials.user.c_str() || !credentials.password.isNull())
    tunnel->setCredentials(credentials.user.c_str(), credentials.password.c_str());
  return tunnel;
}

void ProxyFetcherConnector::proxyFound(ProxyFetcher* source, const char* url,
                                       const ProxyCredentials& given) {
  // The fetcher is inside its own call and touches nothing of itself afterwards.
  std::unique_ptr<ProxyFetcher> answered;
  // The local pointer keeps the answering fetcher alive until this call returns, and destroys it
  // afterwards.
  if (source == fetcher.get()) answered = std::move(fetcher);
  try {
    EndpointUri uri(url);
    const char* scheme = uri.scheme.c_str() ? uri.scheme.c_str() : "";
    if (!*scheme || strcmp(scheme, "direct") == 0) {
      proxyLog().debug("Using direct connection");
      inner = makeConnector("direct", nullptr, ProxyCredentials());
    } else {
      ProxyCredentials credentials = given;
      if (!uri.password.isNull()) credentials.password = uri.password;
      if (uri.user.c_str() &&
          (!credentials.user.c_str() || strcmp(uri.user.c_str(), credentials.user.c_str()) != 0))
        credentials.user = uri.user;
      const bool http = strcmp(scheme, "http") == 0;
      // socks5h leaves names to the proxy, which is what the SOCKS 5 tunnel does anyway.
      const bool socks = strcmp(scheme, "socks") == 0 || strcmp(scheme, "socks5") == 0 ||
                         strcmp(scheme, "socks5h") == 0;
      // A "https" proxy, for example, ends here with a BadProtocol error that names the proxy
      // host.
      if (!http && !socks) {
        // A proxy that cannot be spoken to is a failure, never a silent direct connection.
        proxyLog().error("Unknown proxy type '%s'", scheme);
        ProxyError unknown("BadProtocol", uri.host.c_str() ? uri.host.c_str() : "",
                           "Unsupported proxy type");
        cancel();
        reportFailure(unknown);
        return;
      }
      plat::String proxyHost;
      int proxyPort = 0;
      parseEndpoint(uri.host.c_str() ? uri.host.c_str() : "", &proxyHost, &proxyPort,
                    http ? 80 : 1080, 0);
      plat::String proxy =
          formatEndpoint(unbracketHost(proxyHost.c_str()).c_str(), proxyPort, -1, 0);
      proxyLog().debug(http ? "Using HTTP CONNECT proxy %s" : "Using SOCKS 5 proxy %s",
                       proxy.c_str());
      // socks5 and socks5h both become the socks tunnel here.
      inner = makeConnector(http ? "http" : "socks", proxy.c_str(), credentials);
    }
  } catch (plat::Exception& e) {
    // A URL or endpoint that cannot be parsed fails the connection after both owned objects are
    // dropped.
    cancel();
    reportFailure(e);
    return;
  }
  // Started outside the try, so an exception from start is not turned into a failure report here.
  inner->start(this);
}

void ProxyFetcherConnector::proxyFetchFailed(ProxyFetcher* source, plat::Exception& error) {
  std::unique_ptr<ProxyFetcher> answered;
  if (source == fetcher.get()) answered = std::move(fetcher);
  // Any inner connector is dropped before the failure is reported.
  inner.reset();
  reportFailure(error);
}

void ProxyFetcherConnector::connected(IoConnector*, Io* io) {
  // This switches getMethodName over to the inner connector's name.
  isConnected = true;
  reportConnected(io);
}

void ProxyFetcherConnector::connectFailed(IoConnector*, plat::Exception& error) {
  // The error belongs to the inner connector, which must outlive the report.
  fetcher.reset();
  reportFailure(error);
}

}  // namespace io
