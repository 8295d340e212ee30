// Audit events of a cloud connection: established, continuing, ended. The connection describes
// the event; the audit request builds the BED body and delivers it to the audit path of the
// service the connection was made through.

#pragma once

#include <hosted/HostedDiscovery.h>
#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <deque>
#include <memory>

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

class HostedAuditCallback {
 public:
  virtual ~HostedAuditCallback() = default;
  // Delivered, or the audit service was unavailable.
  virtual void auditComplete() = 0;
  virtual void auditFailed(const HostedException& error) = 0;
};

// Delivers its owner's events, the cloud connection's, one at a time in the order given: an event
// given while another is under way waits for it, and each one reports its own outcome, in order.
// The failure of one does not hold back those after it. Main thread only.
class HostedAuditRequest : private HostedRequestCallback, private HostedDiscoveryCallback {
 public:
  HostedAuditRequest(plat::SharedPtr<HostedClientConfig> clientConfig,
                     HostedAuditCallback* callback,
                     plat::SharedPtr<HostedRequestContext> requestContext,
                     plat::SharedPtr<HostedDiscovery> discovery, const char* destinations);
  ~HostedAuditRequest() override;
  HostedAuditRequest(const HostedAuditRequest&) = delete;
  HostedAuditRequest& operator=(const HostedAuditRequest&) = delete;

  void auditSuccess(const HostedAuditEvent& event);
  void auditContinue(const HostedAuditEvent& event);
  void auditEnd(const HostedAuditEvent& event);
  // Drops the event under way and those waiting, without a callback.
  void cancel();
  // Events under way or waiting; inside a callback, those after the one it reports.
  bool busy() const { return !events_.empty(); }

 private:
  // An encoded event waiting for its turn, or under way at the front.
  struct Queued {
    int32_t stage;  // kStageRendezvous or kStageConnectionBroker
    plat::MBuf<unsigned char> body;
  };

  void send(const char* eventName, const HostedAuditEvent& event);
  void startFront();
  // Takes the front event out and starts the next; the outcome is the caller's to report.
  void finishFront();
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override;
  void lookupFailed(const char* service, const HostedException& error) override;
  void requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

  plat::SharedPtr<HostedClientConfig> clientConfig_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  plat::String pendingService_;  // the front event's service while its address is looked up
  std::deque<Queued> events_;
  std::unique_ptr<HostedRequest> request_;
  HostedAuditCallback* callback_;
  plat::String destinations_;
};

// The cloud connection's audit request: destinations "BI".
std::unique_ptr<HostedAuditRequest> makeHostedAuditRequest(
    plat::SharedPtr<HostedClientConfig> clientConfig, HostedAuditCallback* callback,
    plat::SharedPtr<HostedRequestContext> requestContext,
    plat::SharedPtr<HostedDiscovery> discovery);

}  // namespace hosted
