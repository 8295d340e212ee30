/*
 * Runs the directory requests one at a time, with kind_ naming the one in progress.
 * checkAvailability first sets the process's proxy from discovery, then sends OPTIONS. join POSTs
 * the session code. fetchConnection asks for the connection credentials at the stored viewer URL.
 * requestComplete and requestFailed take the request and kind out of the members before anything
 * else, then parse the reply or translate the error and call back. Failures found before any
 * request is sent go through failLater and a zero-delay timer, so they too arrive from a later
 * turn of the loop. cancel clears the request, the fetcher and the timer together.
 */
#include <nbSvr/NbSvrOperations.h>

#include <nbSvr/SessionCode.h>

#include <hostedremoteaccess/CapsResponse.h>

#include <http/ProxyConfig.h>
#include <http/ProxyFetcherConnector.h>
#include <io/Endpoint.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>

#include <cstring>

namespace nbSvr {

using hostedremoteaccess::CapsRequest;
using hostedremoteaccess::CapsRequestCallback;

// Ids of the failures this code raises itself. detailOf gives their texts.
const char* const kErrBadCode = "DIRNbBadCode";
const char* const kErrSessionGone = "DIRNbSessionGone";
const char* const kErrWrongTeam = "DIRNbWrongTeam";
const char* const kErrBadLocation = "DIRNbBadLocation";

namespace {

plat::LogSrc vlog("NbSvrOperations");

// Returns null for an id not in the table. For example, "HTTPNotFound" gives an exception without
// a detail text.
const char* detailOf(const char* errorId) {
  static const struct {
    const char* id;
    const char* text;
  } kDetails[] = {
      {kErrBadCode, "The code is incorrect"},
      {kErrSessionGone, "The support session has ended"},
      {kErrWrongTeam, "The code is not for the branded team"},
      {kErrBadLocation, "The directory named no usable session location"},
  };
  for (const auto& d : kDetails)
    if (std::strcmp(d.id, errorId) == 0) return d.text;
  return nullptr;
}

bool idIs(const hosted::HostedException& e, const char* id) {
  return std::strcmp(e.errorId(), id) == 0;
}

// A string member, or null when absent or of another type.
const char* optionalText(const plat::JsonObject& o, const char* name) {
  plat::JsonPtr v = o.getOptional(name);
  plat::JsonString* s = v ? dynamic_cast<plat::JsonString*>(v.get()) : nullptr;
  return s ? s->c_str() : nullptr;
}

// A required string member; JsonException when absent or of another type.
const char* requiredText(const plat::JsonObject& o, const char* name) {
  return o.get(name)->asString()->c_str();
}

// The failure of a reply that does not read, as the cloud client names it.
hosted::HostedException badReply(const plat::Exception& e) {
  // Stage Application and id kErrJson, with the parse error's own text as detail.
  return hosted::HostedException(hosted::kStageApplication, hosted::kErrJson, e.str());
}

}  // namespace

NbSvrOpsException::NbSvrOpsException(const char* errorId)
    : HostedException(hosted::kStageApplication, errorId, detailOf(errorId)) {}

// Example traces: "viewers/abc" passes. "/abc" fails at once. "a b" fails on the space. "a//b"
// fails on the empty element. "a/./b" and "a/../b" fail because an element of one or two
// characters that matches the start of ".." is refused. "a/" fails as a trailing slash.
bool isViewerUrl(const char* url) {
  if (!url || !*url || *url == '/') return false;
  for (const char* p = url; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7f || std::strchr(":?#\\%", c)) return false;
  }
  // No element may climb out of the directory's tree.
  for (const char* p = url; *p;) {
    const char* end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // strncmp with the element's length rejects "." as well as "..", while ".x" passes because its
    // second character differs.
    if (len == 0 || (len <= 2 && std::strncmp(p, "..", len) == 0)) return false;
    p += len;
    if (*p) ++p;
    // After a '/' is skipped, reaching the end means the URL ended in "/". For example, "a/" has
    // len 1 and then stops on '\0' with end set.
    if (end && !*p) return false;  // a trailing "/"
  }
  return true;
}

NbSvrOperations::NbSvrOperations(NbSvrCredentials* credentials, NbSvrOpsCallback* callback)
    : credentials_(credentials), callback_(callback) {}

NbSvrOperations::~NbSvrOperations() {
  owner_.check("NbSvrOperations");
}

// Nothing is reported afterwards: the request and fetcher that would call back are destroyed, and
// the failure timer is stopped.
void NbSvrOperations::cancel() {
  owner_.check("NbSvrOperations::cancel");
  fetcher_.reset();
  request_.reset();
  failTimer_.stop();
  kind_ = NB_IDLE;
}

// The proxy settings are reset to the system proxy with empty credentials first, so a proxy or
// login found in an earlier check does not carry over.
void NbSvrOperations::checkAvailability() {
  owner_.check("NbSvrOperations::checkAvailability");
  if (http::ProxyConfig* proxies = http::ProxyConfig::current) {
    proxies->setUserName("");
    proxies->setPassword("");
    proxies->setProxyServer(http::ProxyConfig::kSystem);
  }
  const char* product = plat::params::productUri.getValue();
  // Without a product address there is nothing to discover, so the availability request goes out
  // directly and no fetcher is made.
  if (!product || !*product) {
    // Nothing to ask the system about: go direct.
    proxyFound(nullptr, "direct://", io::ProxyCredentials());
    return;
  }
  try {
    fetcher_ = http::proxyFetcherForUrl(http::ProxyConfig::current, product);
  } catch (plat::Exception& e) {
    proxyFetchFailed(nullptr, e);
    return;
  }
  // The fetcher may answer before fetch returns, and its answer deletes it.
  fetcher_->fetch(this);
}

void NbSvrOperations::proxyFound(io::ProxyFetcher* source, const char* url,
                                 const io::ProxyCredentials& credentials) {
  // User and password are set only when discovery supplied them (non-null). Otherwise the empty
  // values set by checkAvailability stay.
  if (http::ProxyConfig* proxies = http::ProxyConfig::current) {
    if (credentials.user.c_str()) proxies->setUserName(credentials.user.c_str());
    if (credentials.password.c_str()) proxies->setPassword(credentials.password.c_str());
    proxies->setProxyServer(url);
  }
  vlog.debug("Checking Directory service availability...");
  startRequest(NB_AVAILABILITY, std::make_unique<CapsRequest>(
                                    credentials_->client, hostedremoteaccess::kServiceDirectory,
                                    "/directory/1.0/viewers/test", requestCallback(), "OPTIONS"));
  // A null source (the direct paths) leaves fetcher_ alone. Only the fetcher that answered is
  // deleted, after the request has started.
  if (source && source == fetcher_.get()) fetcher_.reset();
}

void NbSvrOperations::proxyFetchFailed(io::ProxyFetcher* source, plat::Exception& error) {
  // An exception with an empty type name is logged without the bracketed type.
  if (*error.typeName())
    vlog.info("NbSvrOperations::proxyFetchError: [%s] %s", error.typeName(), error.str());
  else
    vlog.info("NbSvrOperations::proxyFetchError: %s", error.str());
  proxyFound(source, "direct://", io::ProxyCredentials());
}

void NbSvrOperations::join(const char* code, const char* teamId) {
  owner_.check("NbSvrOperations::join");
  vlog.debug("Joining Nimbrel session '%s'...", code ? code : "");
  // A null teamId leaves expectedTeam_ null, which turns off the team check in requestComplete.
  expectedTeam_ = teamId ? plat::String(teamId) : plat::String();
  // The directory would only refuse it; no request leaves for a code that cannot be one.
  if (!isSessionCode(code)) {
    failLater(NB_JOINING, NbSvrOpsException(kErrBadCode));
    return;
  }
  plat::DString path;
  // For code "123456789" and team "t1" the path is "/directory/1.0/viewers/123456789?teamId=t1".
  // Both values are percent-encoded.
  path.appendFmt("/directory/1.0/viewers/%s", io::percentEncode(code, true).c_str());
  if (teamId) path.appendFmt("?teamId=%s", io::percentEncode(teamId, true).c_str());
  startRequest(NB_JOINING, std::make_unique<CapsRequest>(credentials_->client,
                                                         hostedremoteaccess::kServiceDirectory,
                                                         path.c_str(), requestCallback(), "POST"));
}

void NbSvrOperations::fetchConnection() {
  owner_.check("NbSvrOperations::fetchConnection");
  vlog.debug("Connecting to Nimbrel session...");
  const char* viewerUrl = credentials_->record.viewerUrl.c_str();
  // The URL is checked before it is put into the path. "viewers/abc" gives
  // "/viewers/abc/connection". Anything isViewerUrl refuses fails with kErrBadLocation from a
  // later turn.
  if (!isViewerUrl(viewerUrl)) {
    failLater(NB_CONNECTING, NbSvrOpsException(kErrBadLocation));
    return;
  }
  plat::DString path;
  path.appendFmt("/%s/connection", viewerUrl);
  startRequest(NB_CONNECTING,
               std::make_unique<CapsRequest>(credentials_, hostedremoteaccess::kServiceDirectory,
                                             path.c_str(), requestCallback(), true));
}

// Assigning request_ destroys any request still running. kind_ is set before start, so it names
// this request whenever its callback reads it.
void NbSvrOperations::startRequest(int kind, std::unique_ptr<CapsRequest> request) {
  request_ = std::move(request);
  kind_ = kind;
  request_->start();
}

// kind_ is set so that busy() is true and cancel can drop the pending failure. failKind_ keeps the
// kind for timerFired. A zero delay delivers the failure on the next turn of the loop.
void NbSvrOperations::failLater(int kind, const hosted::HostedException& error) {
  request_.reset();
  kind_ = kind;
  failKind_ = kind;
  failure_ = error;
  failTimer_.start(0);
}

bool NbSvrOperations::timerFired(plat::Timer*) {
  // kind_ goes idle before the report, so the owner may start another operation or delete this
  // object from inside opFailed.
  kind_ = NB_IDLE;
  report(failKind_, failure_);
  return false;
}

// An idle or unknown kind reports nothing, so opFailed only hears of the three real operations.
void NbSvrOperations::report(int kind, const hosted::HostedException& error) {
  switch (kind) {
    case NB_AVAILABILITY:
      vlog.debug("Availability check failed: %s", error.str());
      break;
    case NB_JOINING:
      vlog.debug("Failed to join Nimbrel session: %s", error.str());
      break;
    case NB_CONNECTING:
      vlog.debug("Failed to connect to Nimbrel session: %s", error.str());
      break;
    default:
      return;
  }
  callback_->opFailed(error);
}

void NbSvrOperations::requestComplete(CapsRequest* request, plat::SharedArray<> body,
                                      const char* contentType) {
  // The request is moved into done, so it lives until return (its header is read below), and
  // request_ is empty while the owner runs.
  std::unique_ptr<CapsRequest> done = std::move(request_);
  const int kind = std::exchange(kind_, NB_IDLE);
  // The availability reply's body is not read. Its success alone is the answer.
  if (kind == NB_AVAILABILITY) {
    vlog.debug("Availability check succeeded");
    callback_->availabilityOk();
    return;
  }
  if (kind != NB_JOINING && kind != NB_CONNECTING) return;
  // The reply is read completely before the owner hears of it, so that a reply that cannot be
  // read fails the operation (the owner must not wait for it) and the owner may delete this
  // object from inside its callback.
  plat::SharedPtr<plat::JsonObject> reply;
  // For connecting, slots 0 to 2 hold the principal's name, token and password. For joining, slot
  // 0 is the location, slots 1 to 3 the principal name, server id and secret, and slots 4 to 6 the
  // optional creator name, email and team name. They point into reply and done, which stay alive
  // until this method returns.
  const char* texts[7] = {};
  try {
    reply = hostedremoteaccess::parseJsonObject(body, contentType);
    if (kind == NB_CONNECTING) {
      texts[0] = requiredText(*reply, "principalName");
      texts[1] = requiredText(*reply, "principalToken");
      texts[2] = requiredText(*reply, "principalPassword");
    } else {
      // A missing Content-Location header gives null, which isViewerUrl refuses, so the join fails
      // with kErrBadLocation.
      texts[0] = request->responseHeader("Content-Location");
      texts[1] = requiredText(*reply, "principalName");
      texts[2] = requiredText(*reply, "serverId");
      texts[3] = requiredText(*reply, "serverSecret");
      const char* teamId = requiredText(*reply, "_teamId");
      texts[4] = optionalText(*reply, "_creatorName");
      texts[5] = optionalText(*reply, "_creatorEmail");
      texts[6] = optionalText(*reply, "_teamName");
      // Example: with team "t1" expected and "_teamId" "t2" in the reply, the join fails with
      // kErrWrongTeam.
      if (!expectedTeam_.isNull() && std::strcmp(teamId, expectedTeam_.c_str()) != 0)
        throw NbSvrOpsException(kErrWrongTeam);
      // The location becomes part of a request path that carries the server's secret.
      if (!isViewerUrl(texts[0])) throw NbSvrOpsException(kErrBadLocation);
    }
  } catch (const hosted::HostedException& e) {
    // HostedException failures, including the team and location ones thrown above, are reported as
    // they are. Any other plat::Exception from parsing becomes a kErrJson failure.
    report(kind, e);
    return;
  } catch (const plat::Exception& e) {
    report(kind, badReply(e));
    return;
  }
  if (kind == NB_CONNECTING) {
    vlog.debug("Connected to Nimbrel session");
    callback_->connectionInfo(texts[0], texts[1], texts[2]);
  } else {
    vlog.debug("Joined Nimbrel session with viewer %s", texts[1]);
    callback_->joined(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
  }
}

void NbSvrOperations::requestFailed(CapsRequest* request, const hosted::HostedException& error) {
  // done keeps the request alive while its body and Content-Type header are read for error codes.
  std::unique_ptr<CapsRequest> done = std::move(request_);
  const int kind = std::exchange(kind_, NB_IDLE);
  const hostedremoteaccess::StringSet codes = hostedremoteaccess::errorCodes(
      request->responseBody(), request->responseHeader("Content-Type"));
  hosted::HostedException e = error;
  // A join refused with 401, 403 or 409 whose body lists "WrongTeam" becomes kErrWrongTeam. A 404
  // becomes kErrBadCode. Every other error passes through unchanged.
  if (kind == NB_JOINING) {
    if (codes.count(plat::String("WrongTeam")) &&
        (idIs(error, "HTTPUnauthorized") || idIs(error, "HTTPForbidden") ||
         idIs(error, "HTTPConflict")))
      e = NbSvrOpsException(kErrWrongTeam);
    else if (idIs(error, "HTTPNotFound"))
      e = NbSvrOpsException(kErrBadCode);
  } else if (kind == NB_CONNECTING) {
    // For the connection request, 404, 401 and 403 all mean the session has ended. Availability
    // errors are reported unchanged.
    if (idIs(error, "HTTPNotFound") || idIs(error, "HTTPUnauthorized") ||
        idIs(error, "HTTPForbidden"))
      e = NbSvrOpsException(kErrSessionGone);
  }
  report(kind, e);
}

}  // namespace nbSvr
