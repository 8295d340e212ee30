// The cloud connection: the io::Io that the RFB server gets for a viewer met through the cloud.
// Its bytes travel over an SCTP association on the datagram path that the connectivity checks
// chose, or over a data-relay session through a TCP connection to the cloud's relay. The
// connector (HostedIoConnector) makes one per attempt and drives it through the broker's offer
// exchange; the connection does the transport work and reports back through HostedIoCallback.
//
// Inside it keeps one replaceable inner connection (the SctpIo or the relay's TCP connection)
// behind stream wrappers, so the object the owner holds never changes while the path underneath
// is built. States: Created -> Offering (gathering candidates) -> Checking (connectivity checks)
// -> SctpConnecting; RelayConnecting may start from any of them; then Connected, and Closed once
// shut down. Everything runs on the owning thread's loop.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedAuditRequest.h>
#include <hosted/HostedException.h>
#include <hosted/native/HostedInStream.h>
#include <hosted/native/HostedOfferCallback.h>
#include <hosted/native/HostedPathDescription.h>
#include <hosted/native/IceCandidate.h>
#include <hosted/native/IceDgram.h>
#include <hosted/native/OfferManager.h>

#include <io/Io.h>
#include <io/IoConnector.h>

#include <plat/ConfigParameter.h>
#include <plat/MBuf.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <rdr/BufferedOutStream.h>
#include <rdr/OutStream.h>
#include <rdr/Span.h>

#include <memory>
#include <vector>

namespace hosted {

class HostedIo;

// "_HostedSctpTimeoutSecs": how long the SCTP handshake over an activated path may take before
// the data relay is asked for.
extern plat::IntParameter hostedSctpTimeoutSecs;

extern const char* const kErrP2PNoAddresses;     // "P2PNoAddresses"
extern const char* const kErrP2PNoConnectivity;  // "P2PNoConnectivity"
extern const char* const kErrP2PNoRelayRequest;  // "P2PNoRelayRequest"

// A failure of the cloud connection itself (stage "Peer-to-Peer").
class HostedIoException : public HostedException {
 public:
  explicit HostedIoException(const char* errorId) noexcept;
};

// "[kivcloud:<principal>]" (principal URI-escaped) or the numeric text of address (a text that
// is not a numeric address in brackets, escaped); ":<number>" appended when number > 0.
plat::String formatHostedName(const char* principal, const char* address, int number);

// The connection's owner during an attempt (the connector). After ioFailed or ioConnected
// nothing more is reported.
class HostedIoCallback {
 public:
  // The candidates are known: the offer may go out (haveCandidates false: none to offer).
  virtual void candidatesReady(HostedIo* io, bool haveCandidates) = 0;
  // The application's data for the offer.
  virtual void applicationDataReady(HostedIo* io, rdr::Span data) = 0;
  // Peer to peer failed: the data relay should be requested.
  virtual void relayNeeded(HostedIo* io) = 0;
  virtual void ioFailed(HostedIo* io, const HostedException& error) = 0;
  // Connected; the connection passes to the callee.
  virtual void ioConnected(HostedIo* io) = 0;

 protected:
  virtual ~HostedIoCallback() = default;
};

class HostedIo : public io::Io,
                 public HostedAppDataCallback,
                 public OfferManager::DirectOffer::Callback,
                 private plat::Timer::Callback,
                 private io::IoHandler,
                 private IceHandler,
                 private io::IoConnected,
                 private HostedAuditCallback {
 public:
  enum State { Created, Offering, Checking, SctpConnecting, RelayConnecting, Connected, Closed };
  // Extended auditing: idle; "conn-success-v1" sent, "conn-continue-v1" on the audit timer; the
  // final "conn-end-v1" under way (the shutdown completes once it is delivered).
  enum AuditStage { AuditIdle, AuditContinue, AuditFinal };
  // The SCTP association's port at both ends.
  static constexpr int kSctpPort = 9899;
  // Initiating role: how long to wait for the peer's relay request after peer to peer failed.
  static constexpr int kRelayRequestWaitMs = 15000;
  // How long the data relay may take to join the peer.
  static constexpr int kPeerJoinTimeoutMs = 10000;

  // accepting: the role (true for every connection this program makes). types: the allowed
  // connection types passed to the offer; typesFolded is only kept. offerCallback and
  // ownAddress (an address text for the names) may be null. The client configuration, request
  // context and discovery serve the audit events only.
  HostedIo(plat::SharedPtr<HostedClientConfig> clientConfig, HostedIoCallback* callback,
           HostedOfferCallback* offerCallback, plat::SharedPtr<HostedRequestContext> requestContext,
           plat::SharedPtr<HostedDiscovery> discovery, plat::SharedPtr<OfferManager> offerManager,
           bool accepting, const char* ownPrincipal, const char* ownAddress, int typesFolded,
           int types);
  ~HostedIo() override;

  // Names both ends and draws this connection's number; targetAddress may be null.
  void setNames(const char* target, const char* targetAddress);
  // Starts gathering candidates; the result comes as candidatesReady.
  void startOffer();
  // From the direct offer: this side's candidates.
  void offerReady(const std::vector<IceCandidate>& records) override;
  // The peer's "rns/offer": starts the connectivity checks. A bad offer throws BedException
  // (nothing has changed then).
  void peerToPeerAnswer(const BedMap& offer, rdr::Span peerApplicationData);
  // The broker's "cnn/address": opens the data-relay session, abandoning peer to peer. A bad
  // address throws BedException.
  void dataRelayAnswer(const BedMap& address, rdr::Span peerApplicationData);
  // The data-relay request failed at the broker: reported as ioFailed.
  void dataRelayFailed(const HostedException& error);
  // The broker answered that the peer made no peer-to-peer offer: drops candidates and checks.
  void releasePeerToPeer();

  // Extended auditing, off until enabled here (nothing in this program enables it). Needs lasting
  // credentials: a configuration with a principal token is a fatal assertion. With both
  // intervals non-zero "conn-continue-v1" follows after the initial interval, then after twice
  // the last one up to the maximum.
  void setAuditing(bool enabled, int initialIntervalMs, int maxIntervalMs);
  // Sends "conn-success-v1" and starts the continuing events; only when enabled and idle. A
  // shutdown with flush then sends "conn-end-v1" and completes once it is delivered. A failed
  // event reaches the owner as the failure of its next read.
  void startAuditing();
  AuditStage auditStage() const { return auditStage_; }

  // A 16-byte digest of a secret that may be shown to the broker in place of the secret.
  static plat::MBuf<unsigned char> secretHash(rdr::Span secret);

  // This side's candidate maps for the offer's "rns/peer-addresses"; null before offerReady.
  const plat::SharedPtr<BedSeq>& peerAddresses() const { return peerAddresses_; }
  // This side's "rns/shared-secret" (16 bytes).
  const plat::MBuf<unsigned char>& localSecret() const { return localSecret_; }
  const plat::SharedPtr<HostedPathDescription>& description() const { return description_; }
  State state() const { return state_; }
  static const char* stateName(State state);
  int connectionNumber() const { return connectionNumber_; }
  int pathType() const { return pathType_; }

  // io::Io
  void setHandler(io::IoHandler* handler, bool wantReadable) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  plat::SharedPtr<io::DgramSwitch> getDgramSwitch() override;
  const char* getDescription() override { return getPeerAddress(); }
  const char* getPeerName() override { return peerName_.c_str(); }
  const char* getPeerAddress() override { return peerAddressName_.c_str(); }
  const char* getLocalEndpoint() override { return localEndpoint_.c_str(); }
  void setTimeout(int) override {}

  // HostedAppDataCallback
  void applicationData(rdr::Span data) override;
  void applicationDataFailed(const plat::Exception& error) override;
  void offerCallbackGone() override { offerCallback_ = nullptr; }

 private:
  bool timerFired(plat::Timer* timer) override;
  void ioReadable(io::Io* io) override;
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  void ioPeerClosed(io::Io* io) override;
  void iceSucceeded() override;
  void iceFailed(const plat::Exception& e) override;
  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;
  void auditComplete() override;
  void auditFailed(const HostedException& error) override;
  // One event about this connection: its path, the hash of the session's secret, both
  // principals (the initiator's first) and the relay session.
  void sendAudit(void (HostedAuditRequest::*event)(const HostedAuditEvent&));
  // An event has reported: once the final one has, a shutdown waiting for it completes.
  void finalAuditDone();

  // Peer to peer has failed: the accepting side asks for the relay, the other waits for the
  // peer's relay request.
  void peerToPeerFailed();
  void reportFailure(const HostedException& error);
  void completeShutdown();
  // Shuts the inner connection down without a report and detaches the streams from it.
  void dropInner();
  void releaseNumber();

  plat::OwnerThread owner_;
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  State state_ = Created;
  HostedIoCallback* callback_;
  HostedOfferCallback* offerCallback_;
  plat::SharedPtr<OfferManager> offerManager_;
  const bool accepting_;
  [[maybe_unused]] const int typesFolded_;  // only stored
  const int types_;

  plat::String peerName_;
  plat::String localEndpoint_;
  plat::String target_;
  plat::String ownPrincipal_;
  plat::String targetAddress_;
  plat::String ownAddress_;
  plat::String peerAddressName_;
  plat::String localName_;
  int connectionNumber_ = -1;

  plat::SharedPtr<HostedPathDescription> description_;
  HostedInStream inWrapper_;
  rdr::NullOutStream nullOut_;
  rdr::WrapperOutStream outWrapper_{&nullOut_};

  plat::Timer shutdownTimer_{this};
  plat::Timer relayRequestTimer_{this};
  plat::Timer sctpTimer_{this};
  plat::Timer auditTimer_{this};

  std::unique_ptr<HostedAuditRequest> auditRequest_;
  AuditStage auditStage_ = AuditIdle;
  int auditInterval_ = 0;
  int auditMaxInterval_ = 0;
  bool auditEnabled_ = false;

  std::unique_ptr<OfferManager::DirectOffer> directOffer_;
  plat::SharedPtr<BedSeq> peerAddresses_;
  plat::SecretBytes peerApplicationData_;
  plat::SecretBytes peerSecret_;
  plat::SecretBytes localSecret_;
  // The initiator's secret, then the acceptor's; the relay's secret on the data relay.
  plat::SecretBytes sessionSecret_;
  // The data relay's session, or the TURN relay's token; empty on a direct path.
  plat::SecretBytes relaySessionId_;
  int pathType_ = 1;

  plat::SharedPtr<IceDgram> iceDgram_;
  // Owned until its shutdown was asked for; then it reports ioShutdown and deletes itself.
  io::Io* innerIo_ = nullptr;
  std::unique_ptr<io::IoConnector> connector_;
  io::IoHandler* handler_ = nullptr;
  bool wantReadable_ = false;
};

}  // namespace hosted
