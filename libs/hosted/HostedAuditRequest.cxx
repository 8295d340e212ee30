#include <hosted/HostedAuditRequest.h>

#include <hosted/Bed.h>

#include <plat/Assertion.h>
#include <plat/DString.h>

#include <rdr/OutStream.h>

#include <cstring>

namespace hosted {

namespace {

const char* prefixFor(int stage) {
  return stage == kStageRendezvous ? "RDV" : "CB";
}

const char* detailFor(const char* suffix) {
  if (strcmp(suffix, "Audit") == 0) return "The event could not be stored";
  if (strcmp(suffix, "AuditUnavailable") == 0) return "The audit service refused the event";
  if (strcmp(suffix, "AuditPayloadSize") == 0) return "The audit event payload is too large";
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
  if (event.relaySession && event.relaySession->size > 0)
    addParameter(*parameters, "conn-rly-session-id", base64Of(event.relaySession).c_str());
  BedMap document;
  document.set("any/parameters", parametersHolder);
  bedEncode(document, body);
}

}  // namespace hosted
