/*
 * Builds a short list of bootstrap URIs once, on the first fetch: one variant per vendor server,
 * shuffled by a seed from the host name, with the cached source URL taken first. Each fetch runs
 * from fetchTimer_: a pending address is given, or else the next bootstrap configuration is
 * fetched, and its parameter under key_, plus matching override items, becomes new addresses that
 * never repeat one already given. After a server has answered over the network, no other server is
 * asked. The owner hears of each address through serviceUriFound, and serviceUriFailed reports
 * that nothing is left.
 */
#include <hosted/HostedBootstrapInfo.h>

#include <hosted/BootstrapCache.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedBootstrap.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedShuffle.h>
#include <hosted/VendorConfig.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/SystemInfo.h>

#include <rdr/PseudoRandomStream.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace hosted {

plat::StringParameter hostedBootstrapInfoOverride("_HostedBootstrapInfoOverride", "", "");

namespace {

plat::LogSrc vlog("HostedBootstrapInfo");

// Empty items are kept: "a;;b" gives "a", "" and "b", and a null or empty text gives one empty
// item.
std::vector<std::string> split(const char* text, char separator) {
  std::vector<std::string> items;
  std::string all(text ? text : "");
  size_t start = 0;
  for (;;) {
    size_t end = all.find(separator, start);
    items.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

template <class T>
bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

HostedBootstrapInfo::HostedBootstrapInfo(HostedClientConfig* clientConfig,
                                         HostedRequestContext* requestContext,
                                         HostedBootstrapInfoCallback* owner, const char* key)
    : clientConfig_(clientConfig),
      requestContext_(requestContext),
      owner_(owner),
      key_(key),
      seed_(fnv1a64(plat::getHostName().c_str())),
      maxBackoffSecs_(clientConfig->vendorConfig().bootstrapConfig().maxBackoffSecs()) {}

HostedBootstrapInfo::~HostedBootstrapInfo() = default;

void HostedBootstrapInfo::fetch(const HostedException& error, int delayMs) {
  // Only one fetch may be pending, whether waiting on the timer or on a request.
  PLAT_ASSERT(!request_.get() && !fetchTimer_.isRunning());
  lastError_ = error;
  if (!listBuilt_) buildList();
  fetchTimer_.start(delayMs);
}

void HostedBootstrapInfo::cancel() {
  request_.reset();
  fetchTimer_.stop();
}

void HostedBootstrapInfo::buildList() {
  listBuilt_ = true;
  const BootstrapConfig& vendor = clientConfig_->vendorConfig().bootstrapConfig();
  maxBackoffSecs_ = vendor.maxBackoffSecs();
  BootstrapCache& cache = clientConfig_->bootstrapCache();
  // The cached source is used only while the cache is valid.
  const char* cached = cache.isValid() ? cache.sourceUrl().c_str() : nullptr;
  rdr::PseudoRandomStream variants(seed_, true);
  for (const plat::String& uri : vendor.bootstrapUris()) {
    // A vendor server whose URI prefixes the cached source is skipped, since the cached URL is
    // queued on its own.
    if (cached && strncmp(cached, uri.c_str(), uri.length()) == 0) continue;
    // std::max keeps the bound passed to readUniform at least 1 when configCount is zero or
    // negative.
    unsigned k = variants.readUniform(static_cast<unsigned>(std::max(vendor.configCount(), 1)));
    bootstrapUris_.push_back(plat::strFormat("%s/%u", uri.c_str(), k));
  }
  rdr::PseudoRandomStream order(seed_, true);
  shuffleTail(bootstrapUris_, bootstrapUris_.size(), order);
  // Pushed last, the cached URL is tried first.
  if (cached) bootstrapUris_.emplace_back(cached);
  // Candidates are taken from the end: keep the last ones, the cached URI among them.
  size_t max = static_cast<size_t>(hostedBootstrapMaxAttempts.getValue());
  // With 8 URIs and the default of 6 attempts, the first two are dropped.
  if (bootstrapUris_.size() > max)
    bootstrapUris_.erase(bootstrapUris_.begin(), bootstrapUris_.end() - max);
}

bool HostedBootstrapInfo::timerFired(plat::Timer*) {
  // With nothing left, the error passed to fetch is reported, or ConfigPkg when it had no stage.
  if (urisToGive_.empty() && bootstrapUris_.empty()) {
    if (lastError_.stage() != kStageNoError)
      owner_->serviceUriFailed(lastError_);
    else
      owner_->serviceUriFailed(HostedException(kStageConfiguration, kErrConfigPkg));
    return false;
  }
  giveNext();
  return false;
}

void HostedBootstrapInfo::giveNext() {
  if (!urisToGive_.empty()) {
    plat::String uri = std::move(urisToGive_.back());
    urisToGive_.pop_back();
    // Recording the address stops later configurations and overrides from handing it out again.
    urisGiven_.insert(uri);
    owner_->serviceUriFound(uri.c_str());
    return;
  }
  plat::String uri = std::move(bootstrapUris_.back());
  bootstrapUris_.pop_back();
  // The previous request is released first, so only one lives at a time.
  request_.reset();
  request_ = std::make_unique<BootstrapRequest>(
      clientConfig_, requestContext_, static_cast<BootstrapRequestCallback*>(this), uri.c_str());
  vlog.debug("Trying %s...", uri.c_str());
}

void HostedBootstrapInfo::fail(bool keyPresent) {
  if (lastError_.stage() != kStageNoError) {
    owner_->serviceUriFailed(lastError_);
    return;
  }
  // With no stored error, the message tells a configuration with no new addresses from one that
  // lacks the key.
  owner_->serviceUriFailed(HostedBootstrapException(
      "BTPNoBootstrap",
      keyPresent ? "No more Bootstrap servers" : "Invalid Bootstrap config for product"));
}

void HostedBootstrapInfo::bootstrapComplete(BootstrapRequest* request,
                                            const BootstrapConfig& config) {
  // Once a server has answered, no other is asked.
  if (request->sentToNetwork()) bootstrapUris_.clear();
  request_.reset();
  maxBackoffSecs_ = config.maxBackoffSecs();
  // The configuration's parameters are kept for parameters(), replacing those of any earlier
  // configuration.
  parameters_ = config.parameters();

  std::vector<plat::String> overrides;
  // Only items whose text before "=" equals key_ count: with key "k", "k=a;x=b;k=c" yields a and
  // c.
  for (const std::string& item : split(hostedBootstrapInfoOverride.getValue(), ';')) {
    size_t eq = item.find('=');
    if (eq == std::string::npos || item.compare(0, eq, key_.c_str()) != 0) continue;
    plat::String uri(item.c_str() + eq + 1);
    if (!urisGiven_.count(uri) && !contains(overrides, uri)) overrides.push_back(uri);
  }

  auto value = parameters_.find(key_);
  bool keyPresent = value != parameters_.end();
  if (keyPresent) {
    // Only the newly appended addresses are shuffled; the same seed gives the same order each
    // time.
    size_t before = urisToGive_.size();
    for (const std::string& item : split(value->second.c_str(), ';')) {
      plat::String uri(item.c_str());
      if (!item.empty() && !urisGiven_.count(uri) && !contains(overrides, uri))
        urisToGive_.push_back(uri);
    }
    rdr::PseudoRandomStream random(seed_, true);
    shuffleTail(urisToGive_, urisToGive_.size() - before, random);
  }
  // Overrides go on in reverse so that the first one listed is given first.
  urisToGive_.insert(urisToGive_.end(), overrides.rbegin(), overrides.rend());

  // An address is given only when the configuration has the key; without it, overrides alone lead
  // to a failure.
  if (keyPresent && !urisToGive_.empty()) {
    giveNext();
  } else if (keyPresent) {
    vlog.debug("Ignoring config with no new values");
    fail(true);
  } else {
    vlog.error("Ignoring config with missing parameter %s", key_.c_str());
    fail(false);
  }
}

void HostedBootstrapInfo::bootstrapFailed(BootstrapRequest*, const HostedException& error) {
  request_.reset();
  if (strcmp(error.errorId(), kErrNetwork) == 0)
    vlog.debug("Bootstrap network failure");
  else
    vlog.error("Bootstrap failed: %s", error.str());
  // The next bootstrap URI is fetched at once; with none left, this error goes to the owner.
  if (!bootstrapUris_.empty())
    giveNext();
  else
    owner_->serviceUriFailed(error);
}

}  // namespace hosted
