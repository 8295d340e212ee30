// The system's proxy settings for one destination: here the proxy environment variables
// (http_proxy, https_proxy, all_proxy and no_proxy, lower case before upper case), read as a
// manual proxy list ("kind=proxy" tokens) with a bypass list. Main thread only.

#pragma once

#include <io/ProxyFetcher.h>

#include <plat/String.h>

#include <memory>

namespace http {

class SystemProxySettings {
 public:
  SystemProxySettings(const char* host, int port) : host(host), port(port) {}

  // Never null: a fixed answer, "direct://" when nothing applies.
  std::unique_ptr<io::ProxyFetcher> getFetcher(const io::ProxyCredentials& credentials);

  // A manual list ("http=p1:8080;https=p2:8443;socks=p3", or a lone "proxy:port") and a bypass
  // list ("<local>;*.example.com"); the SOCKS entry is preferred, then HTTPS, then HTTP.
  std::unique_ptr<io::ProxyFetcher> fromManualList(const char* proxy, const char* bypass,
                                                   const io::ProxyCredentials& credentials);

  // The proxy and bypass lists that the environment describes; null when unset.
  static void fromEnvironment(plat::String* proxy, plat::String* bypass);

  // The credentials the user keeps for the host of a proxy ("host", "host:port" or a URL):
  // nothing when none are kept or the store cannot be read (logged, the secrets never).
  static io::ProxyCredentials lookupCredentials(const char* proxy);

  void setOption(int value) { option = value; }

 private:
  bool bypassed(const char* bypass) const;

  const plat::String host;
  const int port;
  int option = 0;
};

}  // namespace http
