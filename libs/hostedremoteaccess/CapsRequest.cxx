/*
 * Drives one capabilities call through to a single callback. start takes the client's recorded
 * base URL, or asks bootstrapInfo_ for one, and serviceUriFound checks that the address is https,
 * records it on the client and sends. Each exchange ends in requestComplete or requestFailed.
 * These either wait out Retry-After on retryTimer_, look up a new node through retryOnNewNode
 * while attempts remain, follow a redirect, or call finish. finish reports to the credential
 * provider when credentials went out, then calls the callback. Three counters bound the three
 * retry paths.
 */
#include <hostedremoteaccess/CapsRequest.h>

#include <hostedremoteaccess/CapsResponse.h>

#include <hosted/HostedClientConfig.h>

#include <http/HttpAuth.h>
#include <http/HttpStatus.h>

#include <io/Endpoint.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>

#include <strings.h>

#include <climits>
#include <cstring>

namespace hostedremoteaccess {

const char* const kCapsObsolete = "CAPSObsolete";
const char* const kCapsBadRedirect = "CAPSBadRedirect";
const char* const kCapsNoCreds = "CAPSNoCreds";

// The first send counts as attempt 1, so with the default of 6 up to five new-node retries follow;
// the minimum of 1 allows none.
plat::IntParameter hostedCapsMaxAttempts("_HostedCapsMaxAttempts", "", 6, true, nullptr, 1,
                                         INT_MAX);

namespace {

plat::LogSrc vlog("CapsRequest");

// Detail texts for the CapsException ids; any other id gets a null detail.
const char* detailOf(const char* errorId) {
  if (strcmp(errorId, kCapsObsolete) == 0) return "Software update required";
  if (strcmp(errorId, kCapsBadRedirect) == 0) return "Bad redirect";
  if (strcmp(errorId, kCapsNoCreds) == 0) return "Credentials required but not available";
  return nullptr;
}

bool is(const hosted::HostedException& e, const char* id) {
  return strcmp(e.errorId(), id) == 0;
}

// Scheme and host (with port as written) of both URLs match.
bool sameOrigin(const char* a, const char* b) {
  try {
    io::EndpointUri ua(a), ub(b);
    // A URL without a scheme or host never matches, and a URL that fails to parse counts as a
    // different origin, so no credentials go to it.
    return !ua.scheme.isNull() && !ub.scheme.isNull() &&
           strcmp(ua.scheme.c_str(), ub.scheme.c_str()) == 0 && !ua.host.isNull() &&
           !ub.host.isNull() && strcasecmp(ua.host.c_str(), ub.host.c_str()) == 0;
  } catch (plat::Exception&) {
    return false;
  }
}

const char* findHeader(const CapsRequest::HeaderMap& headers, const char* name) {
  auto i = headers.find(plat::String(name));
  return i == headers.end() ? nullptr : i->second.c_str();
}

// Proxy errors that end the request at once instead of being retried on a new node.
const char* const kFinalProxyErrors[] = {"BadProtocol", "AuthenticationUnsupported",
                                         "ConnectDenied", "AuthenticationFailed",
                                         "AuthenticationRequired"};

}  // namespace

CapsException::CapsException(const char* errorId)
    : HostedException(hosted::kStageApplication, errorId, detailOf(errorId)) {}

// False while no token is set, so send falls through to user and password.
bool CapsRequest::DummyCapsCredProvider::getToken(const char** out) {
  if (token.isNull()) return false;
  *out = token.c_str();
  return true;
}

bool CapsRequest::DummyCapsCredProvider::getUserPassword(const char** userOut,
                                                         const char** passwordOut) {
  // Both the user and the password must be set.
  if (user.isNull() || password.isNull()) return false;
  *userOut = user.c_str();
  *passwordOut = password.c_str();
  return true;
}

CapsRequest::CapsRequest(CapsClient* client, int service, const char* path,
                         CapsRequestCallback* callback, const char* method,
                         const plat::MBuf<unsigned char>& body)
    : client_(client),
      service_(service),
      path_(path),
      method_(method),
      body_(body),
      callback_(callback),
      dummyCredPdr_(client),
      bootstrapInfo_(client->config().get(), client->requestContext(), this,
                     CapsClient::serviceKey(service)) {}

CapsRequest::CapsRequest(CapsCredProvider* provider, int service, const char* path,
                         CapsRequestCallback* callback, bool credentialsRequired,
                         const char* method, const plat::MBuf<unsigned char>& body)
    : CapsRequest(provider->client, service, path, callback, method, body) {
  // The provider's own client was used by the delegated constructor; the dummy provider stays
  // unused unless setToken or setCredentials is called, and both assert no provider is set.
  credPdr_ = provider;
  credentialsRequired_ = credentialsRequired;
}

CapsRequest::~CapsRequest() = default;

void CapsRequest::setToken(const char* token) {
  // Only one credential source per request. Credentials become required, so without a token the
  // request ends in CAPSNoCreds instead of going out bare.
  PLAT_ASSERT(!credPdr_);
  dummyCredPdr_.token.assign(token);
  credPdr_ = &dummyCredPdr_;
  credentialsRequired_ = true;
}

void CapsRequest::setCredentials(const char* user, const char* password) {
  PLAT_ASSERT(!credPdr_);
  dummyCredPdr_.user = user;
  dummyCredPdr_.password.assign(password);
  credPdr_ = &dummyCredPdr_;
  credentialsRequired_ = true;
}

void CapsRequest::start() {
  // A URL already recorded by an earlier request skips the bootstrap lookup.
  baseUrl_ = client_->serviceUrl(service_);
  attempts_ = 1;
  if (!baseUrl_.isNull()) {
    // A retry on a new node must not be handed this address again.
    bootstrapInfo_.addGiven(baseUrl_.c_str());
    sendTo(baseUrl_.c_str(), path_.c_str());
  } else {
    // No URL is recorded yet: an empty exception and zero delay start the bootstrap lookup, which
    // continues in serviceUriFound or serviceUriFailed.
    bootstrapInfo_.fetch(hosted::HostedException(), 0);
  }
}

void CapsRequest::sendTo(const char* base, const char* path) {
  send(plat::strFormat("%s%s", base, path).c_str());
}

void CapsRequest::serviceUriFound(const char* uri) {
  try {
    io::EndpointUri parsed(uri);
    if (!io::isHttpsUrl(uri))
      throw plat::Exception("Illegal service scheme '%s'",
                            parsed.scheme.isNull() ? "" : parsed.scheme.c_str());
    plat::String host;
    int port = 0;
    // Parsed only to reject a host that is not a valid endpoint; the host and port are discarded.
    io::parseEndpoint(parsed.host.c_str(), &host, &port, 443, 0);
  } catch (plat::Exception& e) {
    // An unusable URI sends the lookup on with the parse error instead of failing the request.
    bootstrapInfo_.fetch(hosted::HostedException(hosted::kStageBootstrap, nullptr, e.str()), 0);
    return;
  }
  // The form with the scheme lowered is what gets recorded and sent, so later requests start from
  // it directly.
  baseUrl_ = io::lowerUrlScheme(uri);
  client_->setServiceUrl(service_, baseUrl_.c_str(), bootstrapInfo_.maxBackoffSecs(),
                         bootstrapInfo_.parameters());
  sendTo(baseUrl_.c_str(), path_.c_str());
}

void CapsRequest::serviceUriFailed(const hosted::HostedException& error) {
  finish(false, error);
}

void CapsRequest::send(const char* url) {
  // The previous exchange is destroyed before the next one is built.
  request_.reset();
  request_ = std::make_unique<hosted::HostedRequest>(
      *client_->requestContext(), url, static_cast<hosted::HostedRequestCallback*>(this),
      *client_->config(), false, method_.c_str(), body_, "application/json");
  url_ = url;
  credentialsUsed_ = false;
  // Credentials go to the service's own origin only, not to another one a redirect names.
  if (credPdr_ && sameOrigin(url, baseUrl_.c_str())) {
    // Credentials only go over https.
    PLAT_ASSERT(request_->isSecure());
    const char* token = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    if (credPdr_->getToken(&token)) {
      request_->setHeader("Authorization", http::bearerAuthorization(token).c_str());
      credentialsUsed_ = true;
    } else if (credPdr_->getUserPassword(&user, &password)) {
      request_->setCredentials(user, password);
      credentialsUsed_ = true;
    } else if (credentialsRequired_) {
      // Credentials are required but none are available: the failure goes through a zero-delay
      // timer, so the callback is not called from inside send or start.
      credentialsTimer_.start(0);
      return;
    }
  }
  request_->send();
}

void CapsRequest::requestComplete(hosted::HostedRequest* exchange, const plat::SharedArray<>& body,
                                  const char*) {
  unsigned status = exchange->httpRequest()->getStatus();
  hosted::HostedException e =
      hosted::HostedException::fromCause(hosted::kStageApplication, http::HttpError(status));
  // Moving request_ out keeps the exchange alive until this call returns, while showing that no
  // exchange is in progress.
  std::unique_ptr<hosted::HostedRequest> done = std::move(request_);
  const HeaderMap& headers = exchange->httpRequest()->getResponseHeaders();
  // Kept so that an HTTP-date Retry-After can be turned into local time.
  clockOffset_ = clockOffset(findHeader(headers, "Date"));

  // At most 11 Retry-After waits per request (counts 0 to 10). A missing or unparsable header
  // falls through to the other paths.
  if ((is(e, "HTTPTooManyRequests") || is(e, "HTTPServiceUnavailable")) && retryAfterCount_ <= 10) {
    int wait = retryAfterMs(findHeader(headers, "Retry-After"), clockOffset_);
    if (wait >= 0) {
      vlog.debug("Retrying request for %s in %dms", path_.c_str(), wait);
      ++retryAfterCount_;
      retryTimer_.start(wait);
      callback_->requestRetrying(wait);
      return;
    }
  }
  // After the last attempt the retriable error goes on to finish.
  if (hosted::isRetriable(e.errorId()) && attempts_ < hostedCapsMaxAttempts.getValue()) {
    retryOnNewNode(e);
    return;
  }
  bool capsFailure = false;
  if (is(e, "HTTPTemporaryRedirect") || is(e, "HTTPPermanentRedirect")) {
    if (followRedirect(findHeader(headers, "Location"))) return;
    // A redirect that cannot be followed becomes CAPSBadRedirect, and capsFailure makes finish
    // report a failure whatever acceptStatus says.
    e = CapsException(kCapsBadRedirect);
    capsFailure = true;
  } else if (is(e, "HTTPPaymentRequired")) {
    // Payment Required is reported as CAPSObsolete.
    e = CapsException(kCapsObsolete);
    capsFailure = true;
  }
  // Stored even on failure, so the callback can read the final response on the request.
  responseBody_ = body;
  responseHeaders_ = headers;
  status_ = static_cast<int>(status);
  finish(!capsFailure, e);
}

void CapsRequest::requestFailed(hosted::HostedRequest*, const plat::Exception& cause) {
  hosted::HostedException e = hosted::HostedException::fromCause(hosted::kStageApplication, cause);
  std::unique_ptr<hosted::HostedRequest> done = std::move(request_);
  bool final = false;
  for (const char* code : kFinalProxyErrors)
    if (strcmp(e.proxyError(), code) == 0) final = true;
  // Only network errors outside the proxy list are retried, and only while attempts remain.
  if (is(e, hosted::kErrNetwork) && !final && attempts_ < hostedCapsMaxAttempts.getValue())
    retryOnNewNode(e);
  else
    finish(false, e);
}

void CapsRequest::retryOnNewNode(const hosted::HostedException& error) {
  vlog.debug("Retrying request for %s with a new node, request failed: %s", path_.c_str(),
             error.str());
  ++attempts_;
  // A new node starts with a fresh redirect budget.
  redirectCount_ = 0;
  // Cleared for the whole client, so other requests also look the service up again.
  client_->clearServiceUrl(service_);
  // The failure and a delay of 100 go to the bootstrap lookup, and the new address arrives through
  // serviceUriFound.
  bootstrapInfo_.fetch(error, 100);
}

bool CapsRequest::followRedirect(const char* location) {
  if (!location) {
    vlog.error("Redirect missing Location header");
    return false;
  }
  // Five redirects at most per node, because retryOnNewNode resets the count.
  if (redirectCount_ >= 5) {
    vlog.error("Too many redirects");
    return false;
  }
  try {
    io::EndpointUri uri(location);
    // Only https, with or without credentials.
    if (!uri.scheme.isNull() && !io::isHttpsUrl(location)) {
      vlog.error("Redirect not secure");
      return false;
    }
    vlog.debug("Following redirect to %s", location);
    ++redirectCount_;
    if (!uri.scheme.isNull())
      send(io::lowerUrlScheme(location).c_str());
    else
      sendTo(baseUrl_.c_str(), location);
  } catch (plat::Exception& e) {
    vlog.error("Redirect error: %s", e.str());
    return false;
  }
  return true;
}

bool CapsRequest::timerFired(plat::Timer* timer) {
  if (timer == &retryTimer_)
    send(plat::String(url_).c_str());  // a copy: send replaces url_
  else if (timer == &credentialsTimer_)
    finish(false, CapsException(kCapsNoCreds));
  return false;
}

void CapsRequest::finish(bool responded, const hosted::HostedException& error) {
  std::unique_ptr<CapsCredProvider::Outcome> outcome;
  // The provider hears the outcome only when credentials were sent. The Outcome it returns lives
  // until the callback has returned.
  if (credentialsUsed_)
    outcome = responded ? credPdr_->requestSucceeded(this) : credPdr_->requestFailed(this, error);
  // responded is true for any HTTP response, and acceptStatus (200 by default) decides whether it
  // counts as success.
  if (responded && callback_->acceptStatus(this, status_)) {
    // Copied because the callback may delete the request, which would free the header the pointer
    // refers to.
    const plat::String contentType(responseHeader("Content-Type"));
    callback_->requestComplete(this, responseBody_, contentType.c_str());
  } else {
    callback_->requestFailed(this, error);
  }
}

const char* CapsRequest::responseHeader(const char* name) const {
  return findHeader(responseHeaders_, name);
}

plat::String CapsRequest::nextLinkParameter(const char* name) const {
  return hostedremoteaccess::nextLinkParameter(responseHeader("Link"), name);
}

int64_t CapsRequest::responseDate() const {
  return hostedremoteaccess::responseDate(responseHeader("Date"));
}

int64_t CapsRequest::responseDateLessFudge() const {
  return hostedremoteaccess::responseDateLessFudge(responseHeader("Date"));
}

}  // namespace hostedremoteaccess
