/*
 * Waits for a cloud target to become reachable by long-polling the broker's connectivity resource
 * until it answers or a time limit passes. start arms limitTimer_ and polls. Each poll makes a
 * fresh ConnectionBrokerRequest and starts pollTimer_. After a CBNoOffer answer the next poll
 * starts either at once or when pollTimer_ fires, whichever is later. A stopped or expired limit
 * timer turns the next poll into CBPrincipalWaitTimeout. readConnectivityOptions reduces a broker
 * answer to one offer.
 */
#include <hosted/native/HostedConnectivity.h>

#include <plat/LogSrc.h>

#include <algorithm>
#include <cstring>

namespace hosted {

namespace {

plat::LogSrc vlog("HostedConnectivity");

}  // namespace

HostedConnectivity::HostedConnectivity(const char* target,
                                       plat::SharedPtr<HostedClientConfig> clientConfig,
                                       HostedConnectivityCallback* callback,
                                       plat::SharedPtr<HostedRequestContext> requestContext,
                                       plat::SharedPtr<HostedDiscovery> discovery, int limitMs)
    : target_(target),
      clientConfig_(std::move(clientConfig)),
      requestContext_(std::move(requestContext)),
      discovery_(std::move(discovery)),
      callback_(callback),
      limitMs_(std::min(limitMs, kMaxLimitMs)) {}

// The timers and then the request go before the shared objects the request uses.
HostedConnectivity::~HostedConnectivity() = default;

void HostedConnectivity::start() {
  limitTimer_.start(limitMs_);
  poll();
}

void HostedConnectivity::poll() {
  // The limit has expired or was stopped, so the wait ends with CBPrincipalWaitTimeout.
  if (!limitTimer_.isRunning()) {
    pollTimer_.stop();
    request_.reset();
    callback_->connectivityFailed(HostedConnectionBrokerException(kErrCbPrincipalWaitTimeout));
    return;
  }
  HostedUri path(nullptr, "connectivity");
  // The relative path is connectivity, then the encoded target, then a wait query of
  // kPollWaitSecs.
  path.appendPath(encodePrincipal(target_.c_str()).c_str()).addQuery("wait", kPollWaitSecs);
  vlog.debug("Waiting for connectivity of %s", target_.c_str());
  request_.reset();
  request_ =
      std::make_unique<ConnectionBrokerRequest>(*clientConfig_, *discovery_, *requestContext_,
                                                static_cast<ConnectionBrokerRequestCallback*>(this),
                                                path.str(), "GET", plat::MBuf<unsigned char>());
  request_->setServerWait(kPollMs);
  request_->start();
  // The poll timer marks the earliest start of the next poll.
  pollTimer_.start(kPollMs);
}

ConnectivityOffer readConnectivityOptions(const BedSeq& options) {
  static const char* const kPeerToPeerType =
      "connection-broker/peer-to-peer/connectivity-peer-to-peer";
  static const char* const kDataRelayType = "connection-broker/data-relay/connectivity-data-relay";
  ConnectivityOffer offer;
  for (const BedPtr& element : options.elements) {
    // Null elements and options of other types are skipped; an empty or unmatched sequence yields
    // the default offer.
    if (!element) continue;
    BedMap& map = element->asMap();
    const char* type = map.get("/type").asString().c_str();
    const bool isP2p = std::strcmp(type, kPeerToPeerType) == 0;
    const bool isRelay = std::strcmp(type, kDataRelayType) == 0;
    if (!isP2p && !isRelay) continue;
    const char* text = map.get("rns/rendezvous-uri").asString().c_str();
    // All accepted options must name one rendezvous URI, and a second, different one throws.
    // Example: a peer-to-peer and a data-relay option with equal URIs give one offer with both
    // flags set.
    if (offer.rendezvousUri.isNull())
      offer.rendezvousUri = text;
    else if (std::strcmp(offer.rendezvousUri.c_str(), text) != 0)
      throw BedException("rns/rendezvous-uri mismatch");
    offer.peerToPeer |= isP2p;
    offer.dataRelay |= isRelay;
  }
  return offer;
}

void HostedConnectivity::brokerRequestComplete(ConnectionBrokerRequest*,
                                               const plat::SharedArray<>& body,
                                               const char* contentType) {
  // contentType lives in the request: read before it goes.
  BedPtr reply;
  const BedSeq* options = nullptr;
  plat::String error;
  try {
    BedReader reader(body.get(), body.length());
    reply = reader.read(contentType, true);
    options = &reply->asMap().get("cnn/connectivity-options").asSeq();
  } catch (BedException& e) {
    error = e.str();
  }
  // options points into reply, a local, so it stays valid after the request is destroyed.
  request_.reset();
  pollTimer_.stop();
  limitTimer_.stop();
  if (!error.isNull()) {
    callback_->connectivityFailed(HostedException(kStageConnectionBroker, kErrBed, error.c_str()));
    return;
  }
  // The callee may delete this object: nothing is touched afterwards.
  callback_->connectivityAvailable(*options);
}

void HostedConnectivity::brokerRequestFailed(ConnectionBrokerRequest*,
                                             const HostedException& error) {
  request_.reset();
  if (strcmp(error.errorId(), kErrCbNoOffer) == 0) {
    // Polls start at least the broker's wait apart.
    if (!pollTimer_.isRunning()) poll();
    return;
  }
  pollTimer_.stop();
  limitTimer_.stop();
  callback_->connectivityFailed(error);
}

bool HostedConnectivity::timerFired(plat::Timer* timer) {
  // While a request is still outstanding the expiry is ignored, and brokerRequestFailed then
  // polls.
  if (timer == &pollTimer_ && !request_) poll();
  return false;
}

}  // namespace hosted
