/*
 * Resolves the proxy for one destination with a PAC script, then hands the result on to a further
 * proxy source. fetch only stores the callback and arms a zero-delay timer, so the query starts on
 * a later loop turn and no answer comes from inside fetch. The query then runs under a 60 s timer.
 * A resolved answer, a missing script or a failure each become a new source from
 * SystemProxySettings, whose answers are relayed with this object as their source.
 */
#include <http/PacFetcher.h>

#include <io/Endpoint.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

namespace http {

namespace {
plat::LogSrc vlog("ProxySettings");
}  // namespace

SystemProxySettings::PacFetcher::PacFetcher(const char* host, int port,
                                            const io::ProxyCredentials& credentials,
                                            const Config& config)
    : host(host), port(port), credentials(credentials), config(config) {}

SystemProxySettings::PacFetcher::~PacFetcher() {
  // A live resolver means the query never ended, so its time counts toward the blacklist.
  if (resolver) recordFailure();
}

void SystemProxySettings::PacFetcher::fetch(io::ProxyFetcherCallback* cb) {
  callback = cb;
  startTimer.start(0);
}

bool SystemProxySettings::PacFetcher::timerFired(plat::Timer* timer) {
  if (timer == &startTimer) {
    startQuery();
  } else {
    plat::Exception timedOut("PAC resolution: timed out");
    fallback(&timedOut);
  }
  return false;
}

void SystemProxySettings::PacFetcher::startQuery() {
  plat::DString url;
  url.appendFmt("https://%s/", io::formatEndpoint(host.c_str(), port, 443, 0).c_str());
  // Taken before the worker starts, so a slow start is included in the time recordPacFailure
  // receives.
  startTime = plat::monotonicNow();
  try {
    PacResolver::Callback* self = this;
    resolver = std::make_unique<PacResolver>(
        self, config.autoDetect ? "auto" : config.autoConfigUrl.c_str(), url.c_str(), host.c_str());
  } catch (plat::Exception& e) {
    fallback(&e);
    return;
  }
  // Armed only once the worker runs; a constructor that throws has already gone to the fallback.
  timeoutTimer.start(kTimeoutMs);
}

void SystemProxySettings::PacFetcher::endQuery() {
  timeoutTimer.stop();
  resolver.reset();
}

void SystemProxySettings::PacFetcher::pacResolved(PacResolver*, const char* answer) {
  endQuery();
  continueWith(
      [&](SystemProxySettings& settings) { return settings.fromProxyResult(answer, credentials); });
}

void SystemProxySettings::PacFetcher::pacScriptNotFound(PacResolver*) {
  endQuery();
  vlog.debug("Proxy auto-discovery did not find PAC script");
  // Drops the script source that found nothing: auto-detection is turned off, or else the script
  // URL is cleared. fromConfig then goes on with the rest of this copy of the configuration.
  if (config.autoDetect)
    config.autoDetect = false;
  else
    config.autoConfigUrl = plat::String();
  continueWith(
      [&](SystemProxySettings& settings) { return settings.fromConfig(config, credentials); });
}

void SystemProxySettings::PacFetcher::pacFailed(PacResolver*, plat::Exception& error) {
  fallback(&error);
}

void SystemProxySettings::PacFetcher::recordFailure() {
  // Auto-detection is recorded without a URL.
  recordPacFailure(startTime, config.autoDetect ? nullptr : config.autoConfigUrl.c_str());
}

void SystemProxySettings::PacFetcher::fallback(plat::Exception* error) {
  // Order matters: the query and any inner source end first, and handOver comes last because its
  // answer may destroy this fetcher.
  endQuery();
  inner.reset();
  recordFailure();
  if (error) vlog.debug("%s", error->str());
  vlog.debug("PAC falling back to system config");
  handOver(SystemProxySettings(host.c_str(), port).fromDefaultConfig(credentials));
}

void SystemProxySettings::PacFetcher::continueWith(
    const std::function<std::unique_ptr<io::ProxyFetcher>(SystemProxySettings&)>& make) {
  std::unique_ptr<io::ProxyFetcher> next;
  try {
    SystemProxySettings settings(host.c_str(), port);
    // Only building the next source is guarded; a throw there sends the fetcher to the fallback.
    next = make(settings);
  } catch (plat::Exception& e) {
    fallback(&e);
    return;
  }
  handOver(std::move(next));
}

void SystemProxySettings::PacFetcher::handOver(std::unique_ptr<io::ProxyFetcher> next) {
  inner = std::move(next);
  inner->fetch(this);
}

void SystemProxySettings::PacFetcher::proxyFound(io::ProxyFetcher*, const char* url,
                                                 const io::ProxyCredentials& found) {
  callback->proxyFound(this, url, found);
}

void SystemProxySettings::PacFetcher::proxyFetchFailed(io::ProxyFetcher*, plat::Exception& error) {
  callback->proxyFetchFailed(this, error);
}

}  // namespace http
