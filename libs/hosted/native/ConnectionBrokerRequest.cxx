/*
 * Wraps one connection-broker call in discovery and retry. start asks discovery for the broker,
 * and serviceFound sends a HostedRequest to that address plus the path. requestFailed may drop and
 * blacklist that address and look the service up again. lookingUp_ marks a pending lookup the
 * destructor must cancel, sendCount_ counts sends against the attempt limit, and lastError_ keeps
 * the request failure for a retry lookup that fails. Each outcome reaches the callback once.
 */
#include <hosted/native/ConnectionBrokerRequest.h>

#include <plat/LogSrc.h>

#include <climits>
#include <cstring>

namespace hosted {

const char* const kConnectionBrokerService = "connection-broker";

const char* const kErrCbNoOffer = "CBNoOffer";
const char* const kErrCbPrincipalHasLeft = "CBPrincipalHasLeft";
const char* const kErrCbPrincipalWaitTimeout = "CBPrincipalWaitTimeout";

plat::IntParameter hostedConnectionBrokerMaxAttempts("_HostedConnectionBrokerMaxAttempts", "", 6,
                                                     true, nullptr, 1, INT_MAX);

namespace {

plat::LogSrc vlog("ConnectionBrokerRequest");

// Detail text for the broker's own ids; null for any other id.
const char* brokerText(const char* errorId) {
  if (strcmp(errorId, kErrCbNoOffer) == 0) return "Principal rendezvoused with no matching offer";
  if (strcmp(errorId, kErrCbPrincipalHasLeft) == 0) return "The target principal has left";
  if (strcmp(errorId, kErrCbPrincipalWaitTimeout) == 0)
    return "Timed out waiting for target principal";
  return nullptr;
}

}  // namespace

HostedConnectionBrokerException::HostedConnectionBrokerException(const char* errorId) noexcept
    : HostedException(kStageConnectionBroker, errorId, brokerText(errorId ? errorId : "")) {}

HostedConnectionBrokerException::HostedConnectionBrokerException(
    const plat::Exception& cause) noexcept
    : HostedException(HostedException::fromCause(kStageConnectionBroker, cause)) {
  // HTTP 204 and 409 are broker answers, so they are replaced by the broker ids and texts; only
  // the base part is assigned, so the object keeps its type.
  const char* replacement = nullptr;
  if (strcmp(errorId(), "HTTPNoContent") == 0)
    replacement = kErrCbNoOffer;
  else if (strcmp(errorId(), "HTTPConflict") == 0)
    replacement = kErrCbPrincipalHasLeft;
  if (replacement)
    static_cast<HostedException&>(*this) = HostedConnectionBrokerException(replacement);
}

ConnectionBrokerRequest::ConnectionBrokerRequest(const HostedClientConfig& clientConfig,
                                                 HostedDiscovery& discovery,
                                                 HostedRequestContext& requestContext,
                                                 ConnectionBrokerRequestCallback* callback,
                                                 const char* path, const char* method,
                                                 const plat::MBuf<unsigned char>& body)
    : clientConfig_(clientConfig),
      discovery_(discovery),
      requestContext_(requestContext),
      callback_(callback),
      path_(path),
      method_(method) {
  body_.assign(body);
}

ConnectionBrokerRequest::~ConnectionBrokerRequest() {
  // A pending lookup is cancelled so discovery is not left holding this request as its callback.
  if (lookingUp_) discovery_.cancelLookup(kConnectionBrokerService, this);
}

void ConnectionBrokerRequest::start() {
  // Set before lookup so that a callback arriving during the call leaves it cleared.
  lookingUp_ = true;
  discovery_.lookup(kConnectionBrokerService, this);
}

void ConnectionBrokerRequest::serviceFound(const char*, const char* uri, const BedMap&) {
  lookingUp_ = false;
  serviceUri_ = uri;
  // With uri "U" and path "/1.6/p" the request goes to "U/1.6/p"; no separator is added between
  // them.
  const plat::String address = plat::strFormat("%s%s", serviceUri_.c_str(), path_.c_str());
  // The previous attempt's request is destroyed before the new one is made.
  request_.reset();
  request_ = std::make_unique<HostedRequest>(
      requestContext_, address.c_str(), static_cast<HostedRequestCallback*>(this), clientConfig_,
      true, method_.c_str(), body_, kBedMediaType);
  if (serverWait_ != -1) request_->setLongPollTimeout(serverWait_);
  request_->send();
  ++sendCount_;
}

void ConnectionBrokerRequest::lookupFailed(const char*, const HostedException& error) {
  lookingUp_ = false;
  // No send yet: the failure comes from the first lookup and is reported as is.
  if (sendCount_ < 1) {
    callback_->brokerRequestFailed(this, error);
    return;
  }
  // The request failure that led to the retry says more than the discovery's.
  vlog.debug("Connection-Broker lookup for a retry failed: %s", error.str());
  // Copied first because the callee may delete this request, which would destroy lastError_ while
  // it is in use.
  const HostedException failure = lastError_;
  callback_->brokerRequestFailed(this, failure);
}

void ConnectionBrokerRequest::requestComplete(HostedRequest*, const plat::SharedArray<>& body,
                                              const char* contentType) {
  callback_->brokerRequestComplete(this, body, contentType);
}

void ConnectionBrokerRequest::requestFailed(HostedRequest*, const plat::Exception& cause) {
  const HostedConnectionBrokerException failure(cause);
  // Example with a limit of 6: the sixth send fails with sendCount_ at 6, so that failure is
  // reported instead of retried.
  if (isRetriable(failure.errorId()) && sendCount_ < hostedConnectionBrokerMaxAttempts.getValue()) {
    vlog.debug("Connection-Broker request failed, retrying (%d of %d sent): %s", sendCount_,
               hostedConnectionBrokerMaxAttempts.getValue(), failure.str());
    lastError_ = failure;
    // The failing address is invalidated and blacklisted so the new lookup can return a different
    // broker.
    discovery_.invalidateService(kConnectionBrokerService);
    discovery_.blacklist(serviceUri_.c_str());
    lookingUp_ = true;
    discovery_.lookup(kConnectionBrokerService, this);
    return;
  }
  callback_->brokerRequestFailed(this, failure);
}

}  // namespace hosted
