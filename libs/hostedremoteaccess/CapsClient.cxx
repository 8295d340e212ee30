/*
 * Keeps one recorded base URL for each service index from 0 to 3 for the whole process, along with
 * the latest bootstrap parameters and backoff limit, and tells registered listeners whenever the
 * parameters are replaced. Service indices map to the bootstrap keys in kKeys, and both serviceKey
 * and serviceFromKey assert on anything outside that table. setServiceUrl records the URL, backoff
 * and parameters together and then notifies each listener. clearServiceUrl forgets only the URL,
 * so serviceUrl returns null until a new one is recorded.
 */
#include <hostedremoteaccess/CapsClient.h>

#include <hosted/BootstrapConfig.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/VendorConfig.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <strings.h>

namespace hostedremoteaccess {

namespace {

plat::LogSrc vlog("CapsClient");

// Indexed by service number, so the order must stay that of the CapsService values 0 to 3.
const char* const kKeys[] = {"enterprise/auth-uris", "enterprise/directory-uris",
                             "enterprise/graphql-uris", "enterprise/presence-uris"};

}  // namespace

// maxBackoffSecs_ starts from the bootstrap configuration and is replaced by each setServiceUrl.
CapsClient::CapsClient(plat::SharedPtr<hosted::HostedClientConfig> config,
                       hosted::HostedRequestContext* requestContext)
    : config_(std::move(config)),
      requestContext_(requestContext),
      maxBackoffSecs_(config_->vendorConfig().bootstrapConfig().maxBackoffSecs()) {}

CapsClient::~CapsClient() = default;

const char* CapsClient::serviceKey(int service) {
  const char* key = service >= 0 && service < 4 ? kKeys[service] : nullptr;
  PLAT_ASSERT(key);
  return key;
}

int CapsClient::serviceFromKey(const char* key) {
  int i = -1;
  for (int s = 0; s < 4; ++s)
    if (strcasecmp(kKeys[s], key) == 0) i = s;
  PLAT_ASSERT(i != -1);
  return i;
}

const char* CapsClient::serviceUrl(int service) const {
  // Called only for its range assertion before the array is indexed.
  serviceKey(service);
  return serviceUrls_[service].isNull() ? nullptr : serviceUrls_[service].c_str();
}

void CapsClient::setServiceUrl(int service, const char* url, int maxBackoffSecs,
                               const ParameterMap& parameters) {
  vlog.debug("Recording new URL for %s: %s", serviceKey(service), url);
  if (serviceUrls_[service].isNull() || strcmp(serviceUrls_[service].c_str(), url) != 0)
    serviceUrls_[service] = url;
  maxBackoffSecs_ = maxBackoffSecs;
  // Skips the self-assignment when a caller passes parameters() back in.
  if (&parameters != &parameters_) parameters_ = parameters;
  for (CapsParametersListener* l : listeners_)
    l->parametersChanged(parameters_);
}

void CapsClient::clearServiceUrl(int service) {
  serviceKey(service);
  serviceUrls_[service] = plat::String();
}

void CapsClient::watchParameters(CapsParametersListener* listener, bool add) {
  if (!add) {
    listeners_.erase(listener);
    return;
  }
  listeners_.insert(listener);
  // A listener added after parameters arrived hears them at once; one added before hears them at
  // the next setServiceUrl.
  if (!parameters_.empty()) listener->parametersChanged(parameters_);
}

bool getIntParameter(const ParameterMap& parameters, const char* name, int* out) {
  auto i = parameters.find(plat::String(name));
  if (i == parameters.end()) return false;
  const char* cursor = i->second.c_str();
  int value = 0;
  // Trailing characters are rejected: "12" gives 12, while "12a" and "" return false and leave out
  // unchanged.
  if (!plat::tryParseInt(&value, &cursor, 10) || *cursor) return false;
  *out = value;
  return true;
}

}  // namespace hostedremoteaccess
