// A proxy source that evaluates a PAC script (found by auto-detection or given by URL) without
// blocking the loop: a worker process resolves it (PacResolver) within 60 s. Auto-detection
// that finds no script goes on with the rest of the configuration; a failure or a time-out
// falls back to the machine's default settings, and a source that was slow to fail is
// blacklisted. Only a failure of that fallback is reported as proxyFetchFailed. Main thread only.

#pragma once

#include <http/PacResolver.h>
#include <http/SystemProxySettings.h>

#include <plat/TimerManager.h>

#include <functional>
#include <memory>

namespace http {

class SystemProxySettings::PacFetcher : public io::ProxyFetcher,
                                        private io::ProxyFetcherCallback,
                                        private PacResolver::Callback,
                                        private plat::Timer::Callback {
 public:
  static constexpr int kTimeoutMs = 60000;

  PacFetcher(const char* host, int port, const io::ProxyCredentials& credentials,
             const Config& config);
  // A query still running counts as a failure for the blacklist; its worker is killed.
  ~PacFetcher() override;

  // Answers later, once, with this fetcher as source.
  void fetch(io::ProxyFetcherCallback* callback) override;

 private:
  bool timerFired(plat::Timer* timer) override;
  void pacResolved(PacResolver* resolver, const char* answer) override;
  void pacScriptNotFound(PacResolver* resolver) override;
  void pacFailed(PacResolver* resolver, plat::Exception& error) override;
  void proxyFound(io::ProxyFetcher* source, const char* url,
                  const io::ProxyCredentials& credentials) override;
  void proxyFetchFailed(io::ProxyFetcher* source, plat::Exception& error) override;

  void startQuery();
  void endQuery();
  void recordFailure();
  void fallback(plat::Exception* error);
  // The next source as make gives it from settings for the destination, else the fallback.
  void continueWith(
      const std::function<std::unique_ptr<io::ProxyFetcher>(SystemProxySettings&)>& make);
  // Makes next the inner source and asks it; the last thing a step does, since the answer
  // may destroy this fetcher.
  void handOver(std::unique_ptr<io::ProxyFetcher> next);

  const plat::String host;
  const int port;
  const io::ProxyCredentials credentials;
  Config config;
  io::ProxyFetcherCallback* callback = nullptr;
  std::unique_ptr<PacResolver> resolver;
  std::unique_ptr<io::ProxyFetcher> inner;
  plat::Timer startTimer{this};
  plat::Timer timeoutTimer{this};
  int64_t startTime = -1;
};

}  // namespace http
