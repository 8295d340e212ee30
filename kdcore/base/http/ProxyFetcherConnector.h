// The connector of every outgoing TCP connection that follows the proxy settings: it asks a
// proxy source which proxy serves the destination, then connects directly, through an HTTP
// CONNECT tunnel or through a SOCKS 5 tunnel. It lives in the HTTP library because it makes
// HTTP CONNECT tunnels. Owner thread only.

#pragma once

#include <io/IoConnector.h>
#include <io/ProxyFetcher.h>

#include <plat/String.h>

#include <memory>

namespace http {
class ProxyConfig;

// The proxy source for a destination under the settings (null: the system's). A configured
// proxy URL that cannot be read gives a source that fails (io::ProxyError "BadProtocol"), never
// a direct connection.
std::unique_ptr<io::ProxyFetcher> createProxyFetcher(ProxyConfig* config, const char* host,
                                                     int port);
// The same for the host and port of a URL (the port may follow from the scheme); throws for a
// URL without a usable host and port.
std::unique_ptr<io::ProxyFetcher> proxyFetcherForUrl(ProxyConfig* config, const char* url);
}  // namespace http

namespace io {

class ProxyFetcherConnector : public IoConnectorBase,
                              private ProxyFetcherCallback,
                              private IoConnected {
 public:
  static std::unique_ptr<ProxyFetcherConnector> create(http::ProxyConfig* config, const char* host,
                                                       int port);

  ProxyFetcherConnector(const char* host, int port, std::unique_ptr<ProxyFetcher> fetcher);
  ~ProxyFetcherConnector() override;

  plat::String getMethodName(bool localised) override;

 protected:
  void startAttempt() override;
  void cancel() override;
  // The connector to host and port that the answer names ("direct", "http" or "socks").
  virtual std::unique_ptr<IoConnector> makeConnector(const char* scheme, const char* proxy,
                                                     const ProxyCredentials& credentials);

 private:
  void proxyFound(ProxyFetcher* source, const char* url,
                  const ProxyCredentials& credentials) override;
  void proxyFetchFailed(ProxyFetcher* source, plat::Exception& error) override;
  void connected(IoConnector* connector, Io* io) override;
  void connectFailed(IoConnector* connector, plat::Exception& error) override;

  const plat::String host;
  const int port;
  std::unique_ptr<ProxyFetcher> fetcher;
  std::unique_ptr<IoConnector> inner;
  bool isConnected = false;
};

}  // namespace io
