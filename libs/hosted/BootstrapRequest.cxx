/*
 * BootstrapRequest starts on a zero-delay timer. It answers from the bootstrap cache when the
 * cache holds a valid entry fetched from the same URL, and otherwise joins the BootstrapClient of
 * its request context. The client keeps one HTTP GET per URL with a list of waiting requests; when
 * that exchange finishes, takeEntry moves the list into delivering_ and deliver answers each
 * waiter in turn. A configuration that decodes is stored in the cache before any waiter is
 * answered. A request's destructor withdraws it from every list, so delivery never reaches a
 * destroyed request.
 */
#include <hosted/BootstrapRequest.h>

#include <hosted/Bed.h>
#include <hosted/BootstrapCache.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/VendorConfig.h>

#include <io/Endpoint.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstring>

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapRequest");

// A cache entry is due for refresh one day after it was received.
constexpr int64_t kRefreshTicks = 86400 * plat::kTicksPerSecond;

void erase(std::vector<BootstrapRequest*>& list, BootstrapRequest* request) {
  list.erase(std::remove(list.begin(), list.end(), request), list.end());
}

}  // namespace

BootstrapRequest::BootstrapRequest(HostedClientConfig* clientConfig,
                                   HostedRequestContext* requestContext,
                                   BootstrapRequestCallback* callback, const char* url)
    : clientConfig_(clientConfig), requestContext_(requestContext), callback_(callback), url_(url) {
  // Zero delay defers the work to the next loop turn, so the callback never runs inside the
  // constructor.
  startTimer_.start(0);
}

BootstrapRequest::~BootstrapRequest() {
  // Withdrawing with add false removes this request from the waiting lists and from any delivery
  // in progress; the exchange stays open for the other waiters.
  requestContext_->bootstrapClient().send(url_.c_str(), this, false);
}

bool BootstrapRequest::timerFired(plat::Timer*) {
  BootstrapCache& cache = clientConfig_->bootstrapCache();
  // The cache answers only for the URL it was filled from; a valid entry from another server still
  // sends this request to the network.
  if (cache.isValid() && plat::strCmpNullSafe(cache.sourceUrl().c_str(), url_.c_str()) == 0) {
    vlog.debug("Serving Bootstrap response from cache");
    // Held here: the callback may clear the cache.
    plat::SharedPtr<BootstrapConfig> config = cache.config();
    callback_->bootstrapComplete(this, *config);
    return false;
  }
  sentToNetwork_ = true;
  requestContext_->bootstrapClient().send(url_.c_str(), this, true);
  return false;
}

BootstrapClient::BootstrapClient(HostedRequestContext* requestContext,
                                 HostedClientConfig* clientConfig)
    : requestContext_(requestContext), clientConfig_(clientConfig) {}

BootstrapClient::~BootstrapClient() = default;

void BootstrapClient::send(const char* url, BootstrapRequest* request, bool add) {
  if (!add) {
    for (Entry& e : requests_)
      erase(e.waiters, request);
    erase(delivering_, request);
    return;
  }
  // An open exchange for the same URL is shared, so two requests for one server make a single HTTP
  // request.
  auto i = std::find_if(requests_.begin(), requests_.end(),
                        [&](const Entry& e) { return strcmp(e.request->url(), url) == 0; });
  if (i != requests_.end()) {
    vlog.debug("Reusing open Bootstrap request");
  } else {
    const char* colon = strchr(url, ':');
    // Only the scheme is logged; with no colon the whole URL is passed.
    plat::String scheme(url, colon ? static_cast<int>(colon - url) : -1);
    vlog.debug("Sending Bootstrap request via %s", scheme.c_str());
    // Plain http is allowed here: a configuration fetched that way must be signed.
    auto exchange = std::make_unique<HostedRequest>(
        *requestContext_, url, static_cast<HostedRequestCallback*>(this), *clientConfig_, false,
        "GET", plat::MBuf<unsigned char>(), kBedMediaType);
    exchange->setHeader("Connection", "close");
    exchange->send();
    requests_.push_back(Entry{std::move(exchange), {}});
    i = requests_.end() - 1;
  }
  // A request that sends twice is still listed only once, so it is answered once.
  if (std::find(i->waiters.begin(), i->waiters.end(), request) == i->waiters.end())
    i->waiters.push_back(request);
}

std::unique_ptr<HostedRequest> BootstrapClient::takeEntry(HostedRequest* request) {
  auto i = std::find_if(requests_.begin(), requests_.end(),
                        [&](const Entry& e) { return e.request.get() == request; });
  // Every exchange the client starts stays in requests_ until its outcome arrives.
  PLAT_ASSERT(i != requests_.end());
  std::unique_ptr<HostedRequest> exchange = std::move(i->request);
  // The waiters are moved out before any callback runs, so a callback may open a new exchange for
  // the same URL or destroy its request without touching this entry.
  delivering_ = std::move(i->waiters);
  requests_.erase(i);
  return exchange;
}

void BootstrapClient::deliver(const BootstrapConfig* config, const HostedException* error) {
  // Each waiter is popped before its callback runs, so the newest waiter is answered first, and a
  // request destroyed in a callback is simply removed from what remains.
  while (!delivering_.empty()) {
    BootstrapRequest* waiter = delivering_.back();
    delivering_.pop_back();
    if (config)
      waiter->callback()->bootstrapComplete(waiter, *config);
    else
      waiter->callback()->bootstrapFailed(waiter, *error);
  }
}

void BootstrapClient::requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                                      const char* contentType) {
  std::unique_ptr<HostedRequest> exchange = takeEntry(request);
  const char* url = exchange->url();
  plat::MBuf<unsigned char> bytes;
  bytes.assign(body.length(), body.get());
  plat::SharedPtr<BootstrapConfig> config;
  try {
    // Over plain http only the signature vouches for the configuration.
    bool signatureRequired = !io::isHttpsUrl(url);
    config = plat::SharedPtr<BootstrapConfig>(new BootstrapConfig(
        bytes, clientConfig_->vendorConfig().trustManager(), url, signatureRequired));
  } catch (HostedException& e) {
    deliver(nullptr, &e);
    return;
  } catch (plat::Exception& e) {
    HostedException failure(kStageBootstrap, kErrGeneral, e.str());
    deliver(nullptr, &failure);
    return;
  }
  // A configuration that is not yet valid is only logged; it is still cached and delivered.
  if (!config->isValidNow()) {
    plat::DString from;
    from.formatIsoUtc(config->validFrom(), false);
    vlog.error("Bootstrap configuration is not yet valid (valid from %s)", from.c_str());
  }
  int64_t now = plat::getSystemTime();
  // The entry stays valid until now plus the configuration's maximum age, and stays fresh for one
  // day.
  clientConfig_->bootstrapCache().update(config, bytes, url, config->keptUntil(now),
                                         now + kRefreshTicks);
  deliver(config.get(), nullptr);
}

void BootstrapClient::requestFailed(HostedRequest* request, const plat::Exception& error) {
  std::unique_ptr<HostedRequest> exchange = takeEntry(request);
  // fromCause turns the transport error into a bootstrap-stage HostedException, which is sent to
  // every waiter.
  HostedException failure = HostedException::fromCause(kStageBootstrap, error);
  deliver(nullptr, &failure);
}

}  // namespace hosted
