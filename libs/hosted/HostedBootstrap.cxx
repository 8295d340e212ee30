/*
 * BootstrapProgress keeps bootstrap candidates (one "server/k" entry per configuration variant)
 * and discovery URIs as stacks taken from the back, with sets of tried URIs so that none is queued
 * twice. HostedBootstrap drives it with three timers: next hands out a queued discovery URI, or
 * else schedules a bootstrap fetch. Each fetched configuration is added as a new generation, and a
 * failure may prune the failed server's variants. Fetches are counted against
 * _HostedBootstrapMaxAttempts per start. The owner's callbacks are made only from timerFired,
 * never from inside these methods.
 */
#include <hosted/HostedBootstrap.h>

#include <hosted/BootstrapCache.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedShuffle.h>
#include <hosted/VendorConfig.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>

#include <rdr/PseudoRandomStream.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hosted {

plat::IntParameter hostedBootstrapMaxAttempts(
    "_HostedBootstrapMaxAttempts", "Maximum number of Bootstrap attempts before giving up.", 6,
    false, nullptr, 1, INT_MAX);
plat::StringParameter hostedDiscoveryOverride(
    "_HostedDiscoveryOverride",
    "An initial Discovery address to override the Bootstrap and Discovery addresses provided by "
    "the HostedConfig.",
    "");

namespace {

plat::LogSrc progressLog("BootstrapProgress");
plat::LogSrc vlog("HostedBootstrap");

}  // namespace

// A URI already pending is rotated to the end so that it is taken next, and a tried one is
// refused; the result is whether the URI now sits at the end, which addConfig counts.
bool BootstrapProgress::addDiscovery(const char* uri) {
  auto i = std::find(discoveryToTry_.begin(), discoveryToTry_.end(), plat::String(uri));
  if (i != discoveryToTry_.end()) {
    std::rotate(i, i + 1, discoveryToTry_.end());
    return true;
  }
  if (triedDiscovery_.count(plat::String(uri))) return false;
  progressLog.debug("Adding Discovery URI: %s", uri);
  discoveryToTry_.emplace_back(uri);
  return true;
}

// Like addDiscovery, but a pending candidate also takes the new index and generation, so it joins
// the newest generation that takeNextBootstrap and markSucceeded look at.
bool BootstrapProgress::addBootstrap(const char* uri, int index) {
  auto i = std::find_if(bootstrapToTry_.begin(), bootstrapToTry_.end(),
                        [&](const Candidate& c) { return strcmp(c.uri.c_str(), uri) == 0; });
  if (i != bootstrapToTry_.end()) {
    i->index = index;
    i->generation = generation_;
    std::rotate(i, i + 1, bootstrapToTry_.end());
    return true;
  }
  if (triedBootstrap_.count(plat::String(uri))) return false;
  progressLog.debug("Adding Bootstrap URI: %s", uri);
  bootstrapToTry_.push_back(Candidate{plat::String(uri), index, generation_});
  return true;
}

void BootstrapProgress::addConfig(const BootstrapConfig& config) {
  // Each configuration gets its own generation number, including the vendor configuration that the
  // constructor adds as generation 1.
  ++generation_;
  maxBackoffSecs_ = config.maxBackoffSecs();
  // With the override set, it is the only URI added; the configuration's discovery and bootstrap
  // URIs are ignored, though its maximum backoff is still kept.
  if (*hostedDiscoveryOverride.getValue()) {
    addDiscovery(hostedDiscoveryOverride.getValue());
    return;
  }
  // One stream serves both shuffles.
  rdr::PseudoRandomStream random(seed_, true);
  // n counts the URIs that this configuration left at the end of the list, the part passed to
  // shuffleTail.
  size_t n = 0;
  for (const plat::String& uri : config.initialDiscoveryUris())
    n += addDiscovery(uri.c_str());
  shuffleTail(discoveryToTry_, n, random);
  n = 0;
  // Each server yields configCount variants: with configCount 3, "srv" gives "srv/0", "srv/1" and
  // "srv/2" with indices 0 to 2.
  for (const plat::String& uri : config.bootstrapUris()) {
    for (int k = 0; k < config.configCount(); ++k)
      n += addBootstrap(plat::strFormat("%s/%d", uri.c_str(), k).c_str(), k);
  }
  shuffleTail(bootstrapToTry_, n, random);
}

// The preferred URI, if given, is swapped to the end only when found among the run of candidates
// sharing the last one's generation; the scan stops at the first older entry. The returned pointer
// is into currentBootstrap_ and is valid until the next call.
const char* BootstrapProgress::takeNextBootstrap(const char* preferred) {
  PLAT_ASSERT(!bootstrapToTry_.empty());
  Candidate& last = bootstrapToTry_.back();
  if (preferred && strcmp(last.uri.c_str(), preferred) != 0) {
    // The post-decrement starts the scan at size-2, the entry just before the last, and ends after
    // index 0.
    for (size_t i = bootstrapToTry_.size() - 1; i-- > 0;) {
      if (bootstrapToTry_[i].generation != last.generation) break;
      if (strcmp(bootstrapToTry_[i].uri.c_str(), preferred) == 0) {
        std::swap(bootstrapToTry_[i], last);
        break;
      }
    }
  }
  currentBootstrap_ = std::move(bootstrapToTry_.back().uri);
  currentIndex_ = bootstrapToTry_.back().index;
  bootstrapToTry_.pop_back();
  // Recording the taken URI as tried keeps a later configuration from queueing it again.
  triedBootstrap_.insert(currentBootstrap_);
  return currentBootstrap_.c_str();
}

const char* BootstrapProgress::takeNextDiscovery() {
  PLAT_ASSERT(!discoveryToTry_.empty());
  currentDiscovery_ = std::move(discoveryToTry_.back());
  discoveryToTry_.pop_back();
  triedDiscovery_.insert(currentDiscovery_);
  return currentDiscovery_.c_str();
}

// Drops every pending candidate of the current generation with the same variant index, the other
// servers' copies of the configuration just fetched, and marks them tried.
void BootstrapProgress::markSucceeded() {
  auto keep = [&](const Candidate& c) {
    if (c.index != currentIndex_ || c.generation != generation_) return true;
    progressLog.debug("Request succeeded, discarding %s", c.uri.c_str());
    triedBootstrap_.insert(c.uri);
    return false;
  };
  bootstrapToTry_.erase(std::stable_partition(bootstrapToTry_.begin(), bootstrapToTry_.end(), keep),
                        bootstrapToTry_.end());
}

// For example, a failure of "a/b/2" removes "a/b/0" and "a/b/1"; a URI with no "/" removes
// nothing.
void BootstrapProgress::markFailed() {
  const char* slash = strrchr(currentBootstrap_.c_str(), '/');
  if (!slash) return;
  // The server's address with the "/" before the variant index, so that a server whose path
  // merely begins with the same letters keeps its variants.
  size_t prefix = slash - currentBootstrap_.c_str() + 1;
  auto keep = [&](const Candidate& c) {
    if (strncmp(c.uri.c_str(), currentBootstrap_.c_str(), prefix) != 0) return true;
    progressLog.debug("Request failed, blacklisting %s", c.uri.c_str());
    triedBootstrap_.insert(c.uri);
    return false;
  };
  bootstrapToTry_.erase(std::stable_partition(bootstrapToTry_.begin(), bootstrapToTry_.end(), keep),
                        bootstrapToTry_.end());
}

// The shuffle seed is a hash of the principal name, so each principal sees the same order across
// runs.
HostedBootstrap::HostedBootstrap(HostedClientConfig* clientConfig,
                                 HostedRequestContext* requestContext,
                                 HostedBootstrapCallback* owner)
    : clientConfig_(clientConfig),
      vendorBootstrapConfig_(
          std::make_unique<BootstrapConfig>(clientConfig->vendorConfig().bootstrapConfig())),
      requestContext_(requestContext),
      owner_(owner),
      progress_(fnv1a64(clientConfig->principalName())) {
  progress_.addConfig(*vendorBootstrapConfig_);
}

HostedBootstrap::~HostedBootstrap() = default;

void HostedBootstrap::start() {
  // Only start resets the attempt count; fetches made after a success count against the same
  // limit.
  attempts_ = 0;
  next();
}

void HostedBootstrap::next() {
  // A queued discovery URI wins; otherwise a bootstrap fetch is scheduled at once, and
  // scheduleNext may turn that into a failure.
  if (progress_.discoveryToTry().empty())
    scheduleNext(0);
  else
    discoveryTimer_.start(0);
}

void HostedBootstrap::clearCache() {
  clientConfig_->bootstrapCache().clear();
}

void HostedBootstrap::scheduleNext(int delayMs) {
  // While a request is outstanding nothing more is scheduled; both request callbacks reset
  // request_ before calling here.
  if (request_) return;
  // With the default of 6, calls one to six start the request timer and the seventh reports
  // BTPBootstrapLimit.
  if (attempts_ < hostedBootstrapMaxAttempts.getValue()) {
    ++attempts_;
    requestTimer_.start(delayMs);
  } else {
    lastError_ = HostedBootstrapException("BTPBootstrapLimit");
    failTimer_.start(0);
  }
}

void HostedBootstrap::tryNext() {
  BootstrapCache& cache = clientConfig_->bootstrapCache();
  // The cached source is preferred only while the cache is fresh.
  const char* preferred = cache.isFresh() ? cache.sourceUrl().c_str() : nullptr;
  if (progress_.bootstrapToTry().empty()) {
    vlog.info("Bootstrap failed");
    // An earlier error, from a failed fetch or setLastError, is kept rather than replaced by
    // BTPNoBootstrap.
    if (lastError_.stage() == kStageNoError)
      lastError_ = HostedBootstrapException("BTPNoBootstrap");
    failTimer_.start(0);
    return;
  }
  const char* uri = progress_.takeNextBootstrap(preferred);
  request_.reset();
  request_ = std::make_unique<BootstrapRequest>(clientConfig_, requestContext_,
                                                static_cast<BootstrapRequestCallback*>(this), uri);
  vlog.debug("Trying %s...", uri);
}

bool HostedBootstrap::timerFired(plat::Timer* timer) {
  if (timer == &requestTimer_) {
    tryNext();
  } else if (timer == &discoveryTimer_) {
    owner_->bootstrapComplete(progress_.takeNextDiscovery());
  } else if (timer == &failTimer_) {
    owner_->bootstrapFailed(HostedException::restage(kStageBootstrap, lastError_));
  }
  return false;
}

void HostedBootstrap::bootstrapComplete(BootstrapRequest*, const BootstrapConfig& config) {
  // This must precede addConfig, which increments generation_; afterwards markSucceeded would
  // match the new configuration's candidates instead.
  progress_.markSucceeded();
  // The configuration may be the cache's: add it before the request goes.
  bool added = false;
  // A usable configuration clears the earlier error, so running out later reports BTPNoBootstrap.
  lastError_ = HostedException();
  try {
    progress_.addConfig(config);
    added = true;
  } catch (HostedException& e) {
    lastError_ = e;
  } catch (plat::Exception& e) {
    lastError_ = HostedException(kStageBootstrap, kErrGeneral, e.str());
  }
  request_.reset();
  // The configuration may have come from the cache, so the cache is cleared before fetching
  // another.
  if (!added) {
    vlog.debug("%s", lastError_.str());
    clearCache();
    scheduleNext(0);
    return;
  }
  // The configuration's discovery URIs, if any, are now queued and next hands one out.
  next();
}

void HostedBootstrap::bootstrapFailed(BootstrapRequest*, const HostedException& error) {
  lastError_ = error;
  vlog.info("%s", error.str());
  request_.reset();
  clearCache();
  // Only a network error or a server error drops the whole server; any other error leaves its
  // other variants queued.
  if (strcmp(error.errorId(), kErrNetwork) == 0 ||
      strcmp(error.errorId(), "HTTPInternalServerError") == 0)
    progress_.markFailed();
  // The next fetch waits 100 ms.
  scheduleNext(100);
}

}  // namespace hosted
