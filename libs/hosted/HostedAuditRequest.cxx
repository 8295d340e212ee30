/*
 * Encodes connection audit events as BED parameter lists and sends them one at a time to the audit
 * path of the discovered rendezvous or connection-broker service. Each event is encoded and queued
 * in send, and only the front of events_ is under way. That front event is first a discovery
 * lookup named in pendingService_, then an HTTP PUT held in request_. Every outcome calls
 * finishFront to pop the front and start the next event before calling back, so busy() inside a
 * callback counts only later events. cancel stops both the lookup and the request and drops the
 * queue without a callback.
 */
#include <hosted/HostedAuditRequest.h>

#include <hosted/Bed.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>

#include <rdr/OutStream.h>

#include <cstring>

namespace hosted {

namespace {

plat::LogSrc vlog("HostedAuditRequest");

const char* prefixFor(int stage) {
  // Any stage other than rendezvous takes the broker prefix, e.g. stage Rendezvous with suffix
  // "Audit" gives the error id "RDVAudit".
  return stage == kStageRendezvous ? "RDV" : "CB";
}

const char* detailFor(const char* suffix) {
  if (strcmp(suffix, "Audit") == 0) return "The event could not be stored";
  if (strcmp(suffix, "AuditUnavailable") == 0) return "The audit service refused the event";
  if (strcmp(suffix, "AuditPayloadSize") == 0) return "The audit event payload is too large";
  // An unknown suffix gets no detail text.
  return nullptr;
}

const char* methodName(int method) {
  switch (method) {
    case kAuditPeerToPeer:
      return "peer-to-peer";
    case kAuditTurn:
      return "turn";
    case kAuditDataRelay:
      return "data-relay";
  }
  // Only the three listed methods are accepted; any other value asserts.
  PLAT_ASSERT(false);
  return nullptr;
}

void addParameter(BedSeq& seq, const char* name, const char* value) {
  BedMap* entry = new BedMap;
  BedPtr holder(entry);
  entry->setString("any/name", name);
  entry->setString("any/value", value);
  seq.add(holder);
}

plat::String base64Of(const plat::MBuf<unsigned char>* bytes) {
  static const plat::MBuf<unsigned char> kNone;
  // A missing hash is encoded as an empty buffer rather than failing.
  return rdr::base64Encode(bytes ? *bytes : kNone);
}

}  // namespace

HostedAuditException::HostedAuditException(int stage, const char* suffix)
    : HostedException(stage, plat::strFormat("%s%s", prefixFor(stage), suffix).c_str(),
                      detailFor(suffix)) {}

HostedAuditException::HostedAuditException(int stage, const plat::Exception& cause)
    : HostedException(HostedException::fromCause(stage, cause)) {}

void encodeAuditEvent(const char* eventName, const HostedAuditEvent& event,
                      plat::MBuf<unsigned char>& body) {
  BedSeq* parameters = new BedSeq;
  BedPtr parametersHolder(parameters);
  addParameter(*parameters, "event", eventName);
  addParameter(*parameters, "conn-method", methodName(event.method));
  addParameter(*parameters, "conn-secret-hash", base64Of(event.secretHash).c_str());
  addParameter(*parameters, "conn-rns-principal", event.firstPrincipal);
  addParameter(*parameters, "conn-cnn-principal", event.secondPrincipal);
  // The relay session is added only when present and non-empty.
  if (event.relaySession && event.relaySession->size > 0)
    addParameter(*parameters, "conn-rly-session-id", base64Of(event.relaySession).c_str());
  BedMap document;
  document.set("any/parameters", parametersHolder);
  bedEncode(document, body);
}

HostedAuditRequest::HostedAuditRequest(plat::SharedPtr<HostedClientConfig> clientConfig,
                                       HostedAuditCallback* callback,
                                       plat::SharedPtr<HostedRequestContext> requestContext,
                                       plat::SharedPtr<HostedDiscovery> discovery,
                                       const char* destinations)
    : clientConfig_(std::move(clientConfig)),
      requestContext_(std::move(requestContext)),
      discovery_(std::move(discovery)),
      callback_(callback),
      destinations_(destinations) {}

HostedAuditRequest::~HostedAuditRequest() {
  cancel();
}

void HostedAuditRequest::cancel() {
  // Only a lookup that is still pending is cancelled; clearing events_ and resetting request_ then
  // drops the rest with no callback.
  if (!pendingService_.isNull()) discovery_->cancelLookup(pendingService_.c_str(), this);
  pendingService_ = plat::String();
  events_.clear();
  request_.reset();
}

void HostedAuditRequest::auditSuccess(const HostedAuditEvent& event) {
  send("conn-success-v1", event);
}

void HostedAuditRequest::auditContinue(const HostedAuditEvent& event) {
  send("conn-continue-v1", event);
}

void HostedAuditRequest::auditEnd(const HostedAuditEvent& event) {
  send("conn-end-v1", event);
}

void HostedAuditRequest::send(const char* eventName, const HostedAuditEvent& event) {
  Queued queued{event.rendezvous ? kStageRendezvous : kStageConnectionBroker, {}};
  encodeAuditEvent(eventName, event, queued.body);
  events_.push_back(std::move(queued));
  // Every event is part of the record: one under way finishes before the next starts.
  if (events_.size() == 1) startFront();
}

void HostedAuditRequest::startFront() {
  // The front event's stage decides which service is looked up.
  pendingService_ = events_.front().stage == kStageRendezvous ? "rendezvous" : "connection-broker";
  discovery_->lookup(pendingService_.c_str(), this);
}

void HostedAuditRequest::finishFront() {
  events_.pop_front();
  if (!events_.empty()) startFront();
}

void HostedAuditRequest::serviceFound(const char*, const char* uri, const BedMap&) {
  pendingService_ = plat::String();
  Queued& front = events_.front();
  // The audit path is formed under the service URI that discovery returned.
  HostedUri url(uri, "audit");
  request_ = std::make_unique<HostedRequest>(
      *requestContext_, url.str(), static_cast<HostedRequestCallback*>(this), *clientConfig_, true,
      "PUT", front.body, kBedMediaType);
  front.body.clear();
  request_->setHeader("audit-destinations", destinations_.c_str());
  // A rendezvous request has its flag set, while a broker request asks for the connection to be
  // closed.
  if (front.stage == kStageRendezvous)
    request_->setFlag();
  else
    request_->setHeader("Connection", "close");
  request_->send();
}

void HostedAuditRequest::lookupFailed(const char*, const HostedException& error) {
  // The caller always receives the generic "Audit" error for the event's stage; the discovery
  // error is only logged.
  HostedAuditException failure(events_.front().stage, "Audit");
  pendingService_ = plat::String();
  vlog.debug("Audit service discovery failed: %s", error.str());
  finishFront();
  callback_->auditFailed(failure);
}

void HostedAuditRequest::requestComplete(HostedRequest*, const plat::SharedArray<>&, const char*) {
  // Moving the request into a local empties request_ but keeps the object alive until this
  // callback returns.
  std::unique_ptr<HostedRequest> done = std::move(request_);
  finishFront();
  callback_->auditComplete();
}

void HostedAuditRequest::requestFailed(HostedRequest*, const plat::Exception& cause) {
  std::unique_ptr<HostedRequest> done = std::move(request_);
  // The stage is read before finishFront removes the event it belongs to.
  const int32_t stage = events_.front().stage;
  HostedAuditException specific(stage, cause);
  // A 503 from the audit service does not fail the connection.
  const bool unavailable = strcmp(specific.errorId(), "HTTPServiceUnavailable") == 0;
  if (unavailable)
    specific = HostedAuditException(stage, "AuditUnavailable");
  else if (strcmp(specific.errorId(), "HTTPConflict") == 0)
    specific = HostedAuditException(stage, "AuditPayloadSize");
  // Callers always receive this generic "Audit" failure, whatever the HTTP cause.
  HostedAuditException failure(stage, "Audit");
  vlog.debug("Audit request failed: %s", specific.str());
  finishFront();
  if (unavailable)
    callback_->auditComplete();
  else
    callback_->auditFailed(failure);
}

std::unique_ptr<HostedAuditRequest> makeHostedAuditRequest(
    plat::SharedPtr<HostedClientConfig> clientConfig, HostedAuditCallback* callback,
    plat::SharedPtr<HostedRequestContext> requestContext,
    plat::SharedPtr<HostedDiscovery> discovery) {
  return std::make_unique<HostedAuditRequest>(
      std::move(clientConfig), callback, std::move(requestContext), std::move(discovery), "BI");
}

}  // namespace hosted
