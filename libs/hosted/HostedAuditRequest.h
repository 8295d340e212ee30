// Audit events of a cloud connection: established, continuing, ended. The connection describes
// the event; the audit request builds the BED body and delivers it to the audit path of the
// service the connection was made through.

#pragma once

#include <hosted/HostedException.h>

#include <plat/MBuf.h>

namespace hosted {

// The transports an event names.
enum HostedAuditMethod {
  kAuditPeerToPeer = 1,
  kAuditTurn = 2,
  kAuditDataRelay = 4,
};

struct HostedAuditEvent {
  bool rendezvous = false;  // made through the rendezvous service, else the connection broker
  int method = kAuditPeerToPeer;
  const plat::MBuf<unsigned char>* secretHash = nullptr;    // 16 bytes derived from the secret
  const char* firstPrincipal = nullptr;                     // "conn-rns-principal"
  const char* secondPrincipal = nullptr;                    // "conn-cnn-principal"
  const plat::MBuf<unsigned char>* relaySession = nullptr;  // empty unless relayed
};

// "RDV" (stage Rendezvous) or "CB" followed by "Audit", "AuditUnavailable" or
// "AuditPayloadSize", with the suffix's own detail text.
class HostedAuditException : public HostedException {
 public:
  HostedAuditException(int stage, const char* suffix);
  // From a failed delivery's cause: the HTTP status's identifier, or "Network".
  HostedAuditException(int stage, const plat::Exception& cause);
};

// The encoded body {"any/parameters": [{"any/name", "any/value"}...]} of one event.
void encodeAuditEvent(const char* eventName, const HostedAuditEvent& event,
                      plat::MBuf<unsigned char>& body);

}  // namespace hosted
