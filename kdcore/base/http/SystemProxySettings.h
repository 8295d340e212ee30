// The system's proxy settings for one destination. On this platform they are the proxy
// auto-config script named by the parameter ProxyAutoConfig (a URL, or "auto" for WPAD
// detection), else the proxy environment variables (http_proxy, https_proxy, all_proxy and
// no_proxy, lower case before upper case), read as a manual proxy list ("kind=proxy" tokens)
// with a bypass list, where a SOCKS proxy counts as one whichever variable names it; the
// environment is also the machine's default that a failed PAC resolution falls back to. Proxies
// named by the system get the credentials the user keeps for their host (os::CredentialStore),
// never the configured ProxyUserName and ProxyPassword. Main thread only.

#pragma once

#include <io/ProxyFetcher.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace http {

class SystemProxySettings {
 public:
  // A proxy configuration to evaluate, in this order: auto-detection, the PAC script, the
  // manual list (with its bypass list), else direct.
  struct Config {
    bool autoDetect = false;
    plat::String autoConfigUrl;
    plat::String proxy;
    plat::String proxyBypass;
  };
  class PacFetcher;

  SystemProxySettings(const char* host, int port) : host(host), port(port) {}

  // Never null and never throws: a fixed answer ("direct://" when nothing applies) or a PAC
  // resolution that answers later.
  std::unique_ptr<io::ProxyFetcher> getFetcher(const io::ProxyCredentials& credentials);

  // The value of ProxyAutoConfig: "auto" or a PAC URL; direct when it cannot be evaluated.
  std::unique_ptr<io::ProxyFetcher> fromAutoConfigUrl(const char* value,
                                                      const io::ProxyCredentials& credentials);
  // Never null; throws when a PAC resolution cannot start.
  std::unique_ptr<io::ProxyFetcher> fromConfig(Config config,
                                               const io::ProxyCredentials& credentials);
  // The machine's default: the environment's manual list, else direct; a fixed failure when a
  // variable names a proxy that cannot be used (an unknown kind, no address), unless the
  // destination bypasses proxies. Never throws.
  std::unique_ptr<io::ProxyFetcher> fromDefaultConfig(const io::ProxyCredentials& credentials);
  // A PAC script's answer ("PROXY p:8080; DIRECT"); only its first entry counts. Throws for an
  // entry of an unsupported kind or a malformed proxy.
  std::unique_ptr<io::ProxyFetcher> fromProxyResult(const char* answer,
                                                    const io::ProxyCredentials& credentials);
  // A manual list ("http=p1:8080;https=p2:8443;socks=p3", or a lone "proxy:port") and a bypass
  // list ("<local>;*.example.com"); the SOCKS entry is preferred, then HTTPS, then HTTP.
  std::unique_ptr<io::ProxyFetcher> fromManualList(const char* proxy, const char* bypass,
                                                   const io::ProxyCredentials& credentials);

  // The proxy and bypass lists that the environment describes; null when unset.
  static void fromEnvironment(plat::String* proxy, plat::String* bypass);

  // The credentials the user keeps for the host of a proxy ("host", "host:port" or a URL):
  // nothing when none are kept or the store cannot be read (logged, the secrets never).
  static io::ProxyCredentials lookupCredentials(const char* proxy);

  // PAC sources that are slow to fail are skipped for a while: a failure at least 9 s after
  // startTime (monotonic ticks; -1: unknown) blocks the PAC URL, or auto-detection when the URL
  // is null, for 120 s. One PAC URL is blocked at a time. clearPacBlacklist forgets both.
  static void recordPacFailure(int64_t startTime, const char* pacUrl);
  static void clearPacBlacklist();

  void setOption(int value) { option = value; }

 private:
  bool bypassed(const char* bypass) const;
  std::unique_ptr<io::ProxyFetcher> resolvePac(const Config& config,
                                               const io::ProxyCredentials& credentials);

  const plat::String host;
  const int port;
  int option = 0;
};

}  // namespace http
