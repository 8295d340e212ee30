/*
 * Drives one attempt through the broker. startAttempt optionally waits for the target's
 * connectivity, then starts candidate gathering and asks the application for its data. dispatch
 * runs once, after both candidates and application data are known, and posts either the
 * peer-to-peer or the data-relay request. Broker answers are parsed and handed to hostedIo_. Every
 * failure path goes through fail, which cancels everything before reporting; success releases
 * hostedIo_ to the owner.
 */
#include <hosted/native/HostedIoConnector.h>

#include <hosted/HostedConnType.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/HostedIoAnswer.h>
#include <hosted/native/OfferManager.h>

#include <loc/Localize.h>

#include <plat/LogSrc.h>

#include <cstring>

namespace hosted {

const char* const kErrCbNoRelayOffer = "CBNoRelayOffer";
const char* const kErrCbRelayNotAllowed = "CBRelayNotAllowed";

namespace {

plat::LogSrc vlog("HostedIoConnector");

// Gives the fixed detail text for the connector's own two error ids and null for any other id.
const char* detailOf(const char* errorId) {
  if (std::strcmp(errorId, kErrCbNoRelayOffer) == 0)
    return "Principal rendezvoused with no data-relay offer";
  if (std::strcmp(errorId, kErrCbRelayNotAllowed) == 0)
    return "Attempted data-relay connection, but data-relay not allowed";
  return nullptr;
}

BedPtr opaque(const plat::MBuf<unsigned char>& bytes) {
  return BedPtr(new BedOpaque(bytes.buf, bytes.size));
}

// UdpRelay is carried by the peer-to-peer machinery.
int foldTypes(int types) {
  // With UdpRelay set, the flag is replaced by PeerToPeer. For example, UdpRelay|TcpRelay becomes
  // PeerToPeer|TcpRelay. HostedIo receives both the folded and the original types.
  return types & kConnUdpRelay ? (types & ~kConnUdpRelay) | kConnPeerToPeer : types;
}

}  // namespace

HostedIoConnectorException::HostedIoConnectorException(const char* errorId) noexcept
    : HostedException(kStageConnectionBroker, errorId, detailOf(errorId)) {}

// hostedIo_ is declared first, so it is built from the clientConfig parameter before that
// parameter is moved into clientConfig_. The body must therefore use the members, not the
// moved-from parameters.
HostedIoConnector::HostedIoConnector(const char* target, const char* targetAddress,
                                     plat::SharedPtr<HostedClientConfig> clientConfig,
                                     HostedOfferCallback* offerCallback, ProgressCallback* progress,
                                     plat::SharedPtr<HostedRequestContext> requestContext,
                                     plat::SharedPtr<HostedDiscovery> discovery,
                                     plat::SharedPtr<OfferManager> offerManager, int types,
                                     int connectivityWaitMs, int transferBandwidth)
    : hostedIo_(new HostedIo(clientConfig, this, offerCallback, requestContext, discovery,
                             offerManager, true, clientConfig->principalName(),
                             clientConfig->principalExtra(), foldTypes(types), types)),
      target_(target),
      clientConfig_(std::move(clientConfig)),
      offerCallback_(offerCallback),
      progress_(progress),
      requestContext_(std::move(requestContext)),
      discovery_(std::move(discovery)),
      offerManager_(std::move(offerManager)),
      types_(types),
      transferBandwidth_(transferBandwidth) {
  // A wait of -1 leaves connectivity_ null, so startAttempt goes straight to the offer.
  if (connectivityWaitMs != -1)
    connectivity_ = std::make_unique<HostedConnectivity>(
        target, clientConfig_, static_cast<HostedConnectivityCallback*>(this), requestContext_,
        discovery_, connectivityWaitMs);
  hostedIo_->setNames(target, targetAddress);
}

HostedIoConnector::~HostedIoConnector() {
  cancel();
}

// Resetting hostedIo_ calls shutdown(false, false) through IoShutdown. Each reset does nothing
// when its member is already empty, so cancel may run repeatedly, including from the destructor
// after fail.
void HostedIoConnector::cancel() {
  hostedIo_.reset();
  offerRequest_.reset();
  relayRequest_.reset();
  connectivity_.reset();
}

// Once ioConnected has stored the path description, that description names the method; before then
// only a generic name is available.
plat::String HostedIoConnector::getMethodName(bool localised) {
  if (description_) return description_->describe(localised);
  if (!localised) return "Hosted";
  registerHostedTranslations();
  return loc::tr("hosted_iounknown");
}

void HostedIoConnector::tellProgress(int stage) {
  if (progress_) progress_->progress(this, stage);
}

// haveCandidates_ starts true, so before candidatesReady this depends only on the offer and the
// types.
bool HostedIoConnector::peerToPeerUsable() const {
  return peerToPeerOffered_ && haveCandidates_ && (types_ & (kConnPeerToPeer | kConnUdpRelay));
}

// All three values are cleared before parsing, so a sequence that throws leaves no offer and a
// null rendezvous URI. Resetting connectivity_ makes the following startAttempt skip the wait.
void HostedIoConnector::applyConnectivityOptions(const BedSeq& options) {
  rendezvousUri_ = {};
  peerToPeerOffered_ = false;
  dataRelayOffered_ = false;
  try {
    ConnectivityOffer offer = readConnectivityOptions(options);
    peerToPeerOffered_ = offer.peerToPeer;
    dataRelayOffered_ = offer.dataRelay;
    rendezvousUri_ = std::move(offer.rendezvousUri);
  } catch (const plat::Exception& e) {
    vlog.error("Discarding connectivity data: %s", e.str());
  }
  connectivity_.reset();
}

// --- the attempt -------------------------------------------------------------------------------

void HostedIoConnector::startAttempt() {
  vlog.debug("Starting connection from %s to %s", clientConfig_->principalName(), target_.c_str());
  // The first pass only waits; connectivityAvailable calls startAttempt again after connectivity_
  // is gone, and that pass takes the offer path.
  if (connectivity_) {
    tellProgress(ProgressCallback::WaitingForTarget);
    connectivity_->start();
    return;
  }
  tellProgress(ProgressCallback::Started);
  // When peer to peer is not started, no candidatesReady will come, so candidates are marked known
  // here to let dispatch proceed.
  if (peerToPeerOffered_ && (types_ & (kConnPeerToPeer | kConnUdpRelay)))
    hostedIo_->startOffer();
  else
    candidatesKnown_ = true;
  // With an application callback, data arrives later through applicationDataReady. Without one,
  // the data counts as set but empty.
  if (offerCallback_) {
    offerCallback_->offerCreated(hostedIo_.get());
  } else {
    applicationDataSet_ = true;
    dispatch();
  }
}

void HostedIoConnector::connectivityAvailable(const BedSeq& options) {
  applyConnectivityOptions(options);
  startAttempt();
}

void HostedIoConnector::connectivityFailed(const HostedException& error) {
  fail(error);
}

void HostedIoConnector::candidatesReady(HostedIo*, bool haveCandidates) {
  candidatesKnown_ = true;
  haveCandidates_ = haveCandidates;
  dispatch();
}

// Copies the span into applicationData_, which is owned by the connector.
void HostedIoConnector::applicationDataReady(HostedIo*, rdr::Span data) {
  applicationData_.assign(data.length, data.data);
  applicationDataSet_ = true;
  dispatch();
}

// Both inputs may arrive in either order, and dispatched_ makes the second caller the only one
// that proceeds. For example, if candidatesReady arrives first it returns here, and
// applicationDataReady then dispatches.
void HostedIoConnector::dispatch() {
  if (!candidatesKnown_ || !applicationDataSet_ || dispatched_) return;
  dispatched_ = true;
  if (peerToPeerUsable()) {
    vlog.debug("Dispatching Peer-To-Peer request");
    tellProgress(ProgressCallback::OfferSent);
    sendPeerToPeerRequest();
  } else {
    vlog.debug("Using Data-Relay for initial offer");
    sendDataRelayRequest();
  }
}

// The URI is the request kind followed by the encoded target principal. The body is BED-encoded
// and POSTed, and the broker may hold the request for up to kServerWaitMs.
std::unique_ptr<ConnectionBrokerRequest> HostedIoConnector::makeRequest(const char* kind,
                                                                        const BedMap& body) {
  HostedUri uri(nullptr, kind);
  plat::String principal = encodePrincipal(target_.c_str());
  uri.appendPath(principal.c_str());
  plat::SecretBytes bytes;
  bedEncode(body, bytes);
  auto request = std::make_unique<ConnectionBrokerRequest>(
      *clientConfig_, *discovery_, *requestContext_,
      static_cast<ConnectionBrokerRequestCallback*>(this), uri.str(), "POST", bytes);
  request->setServerWait(kServerWaitMs);
  return request;
}

void HostedIoConnector::sendPeerToPeerRequest() {
  BedMap body;
  BedPtr complete(new BedMap);
  // A TURN offer, carrying the bandwidth when it is not negative, is included only when UdpRelay
  // was requested.
  if (types_ & kConnUdpRelay) {
    BedPtr turnOffer(new BedMap);
    if (transferBandwidth_ >= 0)
      turnOffer->asMap().set("stn/transfer-bandwidth", BedPtr(new BedInt(transferBandwidth_)));
    complete->asMap().set("rns/turn-offer", turnOffer);
  }
  body.set("rns/complete-offer-v2", complete);
  BedPtr offer(new BedMap);
  offer->asMap().set("rns/peer-addresses", hostedIo_->peerAddresses());
  offer->asMap().set("rns/shared-secret", opaque(hostedIo_->localSecret()));
  if (applicationData_.size) offer->asMap().set("any/application-data", opaque(applicationData_));
  body.set("rns/offer", offer);
  if (!rendezvousUri_.isNull()) body.setString("rns/rendezvous-uri", rendezvousUri_.c_str());
  offerRequest_ = makeRequest("peer-to-peer", body);
  offerRequest_->start();
}

// Both refusals are reported directly, without cancel, leaving state to the owner's handling of
// the report.
void HostedIoConnector::sendDataRelayRequest() {
  if (!(types_ & kConnTcpRelay)) {
    HostedIoConnectorException e(kErrCbRelayNotAllowed);
    reportFailure(e);
    return;
  }
  if (!dataRelayOffered_) {
    HostedIoConnectorException e(kErrCbNoRelayOffer);
    reportFailure(e);
    return;
  }
  vlog.debug("Dispatching Data-Relay request");
  BedMap body;
  body.set("rns/complete-offer-v2", BedPtr(new BedMap));
  if (!rendezvousUri_.isNull()) body.setString("rns/rendezvous-uri", rendezvousUri_.c_str());
  if (transferBandwidth_ >= 0)
    body.set("rly/transfer-bandwidth", BedPtr(new BedInt(transferBandwidth_)));
  // While peer to peer is also in play, the relay's application-data slot carries only the secret
  // hash. The real application data then travels in the peer-to-peer offer instead.
  if (peerToPeerUsable()) {
    // The relay learns which peer-to-peer offer this is, never its secret.
    plat::MBuf<unsigned char> hash = HostedIo::secretHash(
        rdr::Span{hostedIo_->localSecret().size, hostedIo_->localSecret().buf});
    BedMap data;
    data.set("any/peer-to-peer-secret-hash", opaque(hash));
    plat::MBuf<unsigned char> bytes;
    bedEncode(data, bytes);
    body.set("any/application-data", opaque(bytes));
  } else if (applicationData_.size) {
    body.set("any/application-data", opaque(applicationData_));
  }
  relayRequest_ = makeRequest("data-relay", body);
  relayRequest_->start();
}

void HostedIoConnector::relayNeeded(HostedIo*) {
  sendDataRelayRequest();
}

// Any request other than offerRequest_ is treated as the relay request.
void HostedIoConnector::brokerRequestComplete(ConnectionBrokerRequest* request,
                                              const plat::SharedArray<>& answer,
                                              const char* answerType) {
  // Both may belong to the request, which goes first.
  plat::SharedArray<> body(answer);
  plat::String contentType(answerType);
  if (request == offerRequest_.get()) {
    offerRequest_.reset();
    peerToPeerAnswer(body, contentType.c_str());
  } else {
    relayRequest_.reset();
    dataRelayAnswer(body, contentType.c_str());
  }
}

// hostedIo_ is dropped before fail, and its cancel then finds it already empty.
void HostedIoConnector::invalidAnswer(const char* what, const plat::Exception& error) {
  vlog.debug("Invalid %s response: %s", what, error.str());
  hostedIo_.reset();
  HostedException e(kStageConnectionBroker, kErrBed, error.str());
  fail(e);
}

// A BedException means the answer was malformed and is reported as a BED error. Any other
// exception is reported as a peer-to-peer stage failure. Progress is reported only on success.
void HostedIoConnector::peerToPeerAnswer(const plat::SharedArray<>& body, const char* contentType) {
  try {
    BedPtr reply = bedReadSecret(body, contentType);
    BedMap& offer = reply->asMap().get("rns/offer").asMap();
    readApplicationData(offer, peerApplicationData_);
    hostedIo_->peerToPeerAnswer(offer,
                                rdr::Span{peerApplicationData_.size, peerApplicationData_.buf});
  } catch (const BedException& e) {
    invalidAnswer("peer-to-peer", e);
    return;
  } catch (const plat::Exception& e) {
    fail(HostedException::fromCause(kStagePeerToPeer, e));
    return;
  }
  tellProgress(ProgressCallback::OfferAnswered);
}

void HostedIoConnector::dataRelayAnswer(const plat::SharedArray<>& body, const char* contentType) {
  try {
    BedPtr reply = bedReadSecret(body, contentType);
    BedMap& map = reply->asMap();
    // When peer to peer is usable, the peer's application data came with the peer-to-peer answer,
    // so it is not read again here. It is read from the top-level map, not from "cnn/address".
    if (!peerToPeerUsable()) readApplicationData(map, peerApplicationData_);
    hostedIo_->dataRelayAnswer(map.get("cnn/address").asMap(),
                               rdr::Span{peerApplicationData_.size, peerApplicationData_.buf});
  } catch (const BedException& e) {
    invalidAnswer("data-relay", e);
  } catch (const plat::Exception& e) {
    fail(HostedException::fromCause(kStageDataRelay, e));
  }
}

// An offer request failing with "no offer" falls back to the relay. Any other offer failure ends
// the attempt. Relay failures are passed to hostedIo_ rather than failing the connector, with "no
// offer" renamed kErrCbNoRelayOffer.
void HostedIoConnector::brokerRequestFailed(ConnectionBrokerRequest* request,
                                            const HostedException& failure) {
  HostedException error(failure);  // the request may own it, and goes first
  if (request == offerRequest_.get()) {
    offerRequest_.reset();
    if (std::strcmp(error.errorId(), kErrCbNoOffer) == 0) {
      vlog.info("No Peer-To-Peer offer, falling back to Data-Relay");
      peerToPeerOffered_ = false;
      hostedIo_->releasePeerToPeer();
      sendDataRelayRequest();
    } else {
      fail(error);
    }
    return;
  }
  relayRequest_.reset();
  if (std::strcmp(error.errorId(), kErrCbNoOffer) == 0)
    hostedIo_->dataRelayFailed(HostedIoConnectorException(kErrCbNoRelayOffer));
  else
    hostedIo_->dataRelayFailed(error);
}

void HostedIoConnector::ioFailed(HostedIo*, const HostedException& error) {
  fail(error);
}

// Cancel runs before the report, so the owner may delete the connector from inside the report.
void HostedIoConnector::fail(const HostedException& error) {
  HostedException e(error);  // error may belong to what cancel deletes
  cancel();
  reportFailure(e);
}

// The description is taken first for getMethodName. Releasing ownership keeps cancel and the
// destructor from shutting down the handed-over connection.
void HostedIoConnector::ioConnected(HostedIo* io) {
  description_ = io->description();
  HostedIo* done = hostedIo_.release();
  // The other request may still run (a relay asked for while SCTP connected): drop it.
  offerRequest_.reset();
  relayRequest_.reset();
  reportConnected(done);
}

}  // namespace hosted
