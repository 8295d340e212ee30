// The cloud connector: meets one remote principal (the technician's side of a support session)
// through the cloud's connection broker and delivers a connected HostedIo. It gathers this
// side's candidates and the application's data, posts the peer-to-peer offer and hands the
// answer to the connection; it asks for the data relay instead when the broker has no
// peer-to-peer offer, when peer to peer is not usable, or when the connection says peer to
// peer failed. It owns the HostedIo until it reports it connected.
//
// States: Created -> (Waiting for the target's connectivity) -> Gathering (candidates and
// application data, either order) -> OfferSent and/or RelaySent -> Connected or Failed. Owner
// thread only; it touches nothing of its own after reporting, so the owner may delete it from
// inside the report.

#pragma once

#include <hosted/HostedException.h>
#include <hosted/native/ConnectionBrokerRequest.h>
#include <hosted/native/HostedConnectivity.h>
#include <hosted/native/HostedIo.h>
#include <hosted/native/HostedOfferCallback.h>
#include <hosted/native/HostedPathDescription.h>

#include <io/IoConnector.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <memory>

namespace hosted {

class OfferManager;

extern const char* const kErrCbNoRelayOffer;     // "CBNoRelayOffer"
extern const char* const kErrCbRelayNotAllowed;  // "CBRelayNotAllowed"

// A failure the connector finds itself (stage "Connection-Broker").
class HostedIoConnectorException : public HostedException {
 public:
  explicit HostedIoConnectorException(const char* errorId) noexcept;
};

class HostedIoConnector : public io::IoConnectorBase,
                          private HostedConnectivityCallback,
                          private HostedIoCallback,
                          private ConnectionBrokerRequestCallback {
 public:
  // Told how far an attempt got.
  class ProgressCallback {
   public:
    enum Stage { Started = 0, WaitingForTarget = 1, OfferSent = 2, OfferAnswered = 3 };
    virtual void progress(HostedIoConnector* connector, int stage) = 0;

   protected:
    virtual ~ProgressCallback() = default;
  };

  // How long the broker may hold an offer or relay request.
  static constexpr int kServerWaitMs = 15000;

  // targetAddress, offerCallback and progress may be null; connectivityWaitMs -1 for no wait
  // for the target, transferBandwidth -1 for none.
  HostedIoConnector(const char* target, const char* targetAddress,
                    plat::SharedPtr<HostedClientConfig> clientConfig,
                    HostedOfferCallback* offerCallback, ProgressCallback* progress,
                    plat::SharedPtr<HostedRequestContext> requestContext,
                    plat::SharedPtr<HostedDiscovery> discovery,
                    plat::SharedPtr<OfferManager> offerManager, int types, int connectivityWaitMs,
                    int transferBandwidth);
  ~HostedIoConnector() override;

  // The target's announced options: which of peer to peer and the data relay it offers, at
  // which rendezvous. A sequence that does not read cleanly is logged and offers neither.
  void applyConnectivityOptions(const BedSeq& options);

  plat::String getMethodName(bool localised) override;

  // The connection being made; null once handed over or dropped.
  HostedIo* hostedIo() const { return hostedIo_.get(); }
  int types() const { return types_; }
  const char* target() const { return target_.c_str(); }

 protected:
  void startAttempt() override;
  void cancel() override;

 private:
  struct IoShutdown {
    void operator()(HostedIo* io) const { io->shutdown(false, false); }
  };

  // HostedConnectivityCallback
  void connectivityAvailable(const BedSeq& options) override;
  void connectivityFailed(const HostedException& error) override;
  // HostedIoCallback
  void candidatesReady(HostedIo* io, bool haveCandidates) override;
  void applicationDataReady(HostedIo* io, rdr::Span data) override;
  void relayNeeded(HostedIo* io) override;
  void ioFailed(HostedIo* io, const HostedException& error) override;
  void ioConnected(HostedIo* io) override;
  // ConnectionBrokerRequestCallback
  void brokerRequestComplete(ConnectionBrokerRequest* request, const plat::SharedArray<>& body,
                             const char* contentType) override;
  void brokerRequestFailed(ConnectionBrokerRequest* request, const HostedException& error) override;

  bool peerToPeerUsable() const;
  void dispatch();
  void sendPeerToPeerRequest();
  void sendDataRelayRequest();
  std::unique_ptr<ConnectionBrokerRequest> makeRequest(const char* kind, const BedMap& body);
  void peerToPeerAnswer(const plat::SharedArray<>& body, const char* contentType);
  void dataRelayAnswer(const plat::SharedArray<>& body, const char* contentType);
  // An answer that does not read: the connection goes, the BED error is reported.
  void invalidAnswer(const char* what, const plat::Exception& error);
  void fail(const HostedException& error);
  void tellProgress(int stage);

  std::unique_ptr<HostedIo, IoShutdown> hostedIo_;
  plat::String target_;
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  HostedOfferCallback* offerCallback_;
  ProgressCallback* progress_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  std::unique_ptr<HostedConnectivity> connectivity_;
  plat::SharedPtr<OfferManager> offerManager_;
  const int types_;
  const int transferBandwidth_;
  plat::SecretBytes peerApplicationData_;
  plat::SecretBytes applicationData_;
  bool candidatesKnown_ = false;
  bool applicationDataSet_ = false;
  bool dispatched_ = false;
  plat::String rendezvousUri_;
  bool peerToPeerOffered_ = true;
  bool dataRelayOffered_ = true;
  bool haveCandidates_ = true;
  std::unique_ptr<ConnectionBrokerRequest> offerRequest_;
  std::unique_ptr<ConnectionBrokerRequest> relayRequest_;
  plat::SharedPtr<HostedPathDescription> description_;
};

}  // namespace hosted
