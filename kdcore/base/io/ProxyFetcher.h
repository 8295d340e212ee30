// Where the proxy for one destination comes from: a source answers once with a proxy URL
// ("direct://" or scheme "://" [user [":" password] "@"] host [":" port]) and the credentials
// that go with it, or with a failure. Owner thread only.

#pragma once

#include <io/ProxyError.h>

#include <plat/Exception.h>
#include <plat/String.h>

namespace io {

class ProxyFetcher;

// Proxy credentials; the password is wiped when the record goes.
struct ProxyCredentials {
  plat::String user;
  plat::SecureString password;
};

class ProxyFetcherCallback {
 public:
  virtual ~ProxyFetcherCallback() = default;
  virtual void proxyFound(ProxyFetcher* source, const char* url,
                          const ProxyCredentials& credentials) = 0;
  virtual void proxyFetchFailed(ProxyFetcher* source, plat::Exception& error) = 0;
};

class ProxyFetcher {
 public:
  ProxyFetcher() = default;
  ProxyFetcher(const ProxyFetcher&) = delete;
  ProxyFetcher& operator=(const ProxyFetcher&) = delete;
  virtual ~ProxyFetcher() = default;

  // Answers exactly once, before returning or later on the same thread. The callback may delete
  // the fetcher inside its answer.
  virtual void fetch(ProxyFetcherCallback* callback) = 0;
};

// A fixed answer, given before fetch returns.
class ProxyFetcherSync : public ProxyFetcher {
 public:
  ProxyFetcherSync(const char* url, ProxyCredentials credentials)
      : url(url), credentials(std::move(credentials)) {}

  void fetch(ProxyFetcherCallback* callback) override {
    ProxyCredentials copy = credentials;
    callback->proxyFound(this, url.c_str(), copy);
  }

  const plat::String url;
  const ProxyCredentials credentials;
};

// A fixed failure, given before fetch returns: a proxy is configured that cannot be used, which
// must not turn into a direct connection.
class ProxyFetcherFailure : public ProxyFetcher {
 public:
  explicit ProxyFetcherFailure(const ProxyError& error) : error(error) {}

  void fetch(ProxyFetcherCallback* callback) override {
    ProxyError copy = error;
    callback->proxyFetchFailed(this, copy);
  }

  const ProxyError error;
};

}  // namespace io
