/*
 * Implements the offer manager over this program's STUN and TURN clients. An offer starts
 * gathering in its constructor: through TURN when it has TURN arguments, through STUN otherwise.
 * The client's completion callback turns host sockets, reflexive addresses and any relay into
 * candidates, each backed by a sender kept once per transport, and reports them once through
 * offerReady. A TURN failure other than a missing completion task falls back to STUN. answer later
 * turns the peer's usable candidates into remotes and hands the offer's senders over to the
 * caller.
 */
#include <hosted/native/NativeOfferManager.h>

#include <http/ProxyConfig.h>
#include <http/ProxyFetcherConnector.h>

#include <io/IpInfo.h>
#include <io/TcpIo.h>
#include <io/UdpDgram.h>

#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace hosted {

// Written on every candidate offered here, and the only transport that answer accepts from the
// peer.
const char* const kIceTransport = "KRTC2-UDP";

namespace {

plat::LogSrc vlog("NativeOffer");

// The endpoint's binary address together with its port, in the form candidates carry.
IceAddress iceAddress(const io::IpInfo& endpoint) {
  rdr::Span address = endpoint.getBinaryAddress();
  return IceAddress(address.data, address.length, endpoint.getPort());
}

IceCandidate directCandidate(const io::IpInfo& endpoint) {
  return IceCandidate(iceAddress(endpoint), kIceTransport);
}

}  // namespace

// --- NativeOfferManager ------------------------------------------------------------------------

plat::SharedPtr<OfferManager> NativeOfferManager::create(
    plat::SharedPtr<HostedClientConfig> config, plat::SharedPtr<HostedRequestContext> context,
    plat::SharedPtr<HostedDiscovery> discovery) {
  // These two clients are made once here and shared by every offer this manager creates.
  plat::SharedPtr<HostedStun> stun(new HostedStun(std::move(discovery)));
  plat::SharedPtr<HostedTurn> turn(new HostedTurn(std::move(config), std::move(context)));
  return plat::SharedPtr<OfferManager>(new NativeOfferManager(std::move(stun), std::move(turn)));
}

NativeOfferManager::NativeOfferManager(plat::SharedPtr<HostedStun> stun,
                                       plat::SharedPtr<HostedTurn> turn)
    : stun_(std::move(stun)), turn_(std::move(turn)) {}

std::unique_ptr<OfferManager::DirectOffer> NativeOfferManager::createOffer(
    DirectOffer::Callback* owner, int acceptKinds) {
  // No TURN client is passed, so the offer gathers through STUN and offers direct candidates only.
  return std::make_unique<NativeOffer>(owner, IceCandidate::Direct, acceptKinds, stun_,
                                       plat::SharedPtr<HostedTurn>());
}

std::unique_ptr<OfferManager::DirectOffer> NativeOfferManager::createTurnOffer(
    const TurnOffer& offer) {
  return std::make_unique<NativeOffer>(offer.owner, offer.offerKinds, offer.acceptKinds, stun_,
                                       turn_, &offer);
}

std::unique_ptr<io::IoConnector> NativeOfferManager::createRelayConnector(const char* host,
                                                                          int port, rdr::Span) {
  // The relay session id goes unused; only host and port reach a connector built on the current
  // proxy settings.
  return io::ProxyFetcherConnector::create(http::ProxyConfig::current, host, port);
}

const char* NativeOfferManager::describeError(bool refusedAsReset, const plat::Exception& error) {
  // Only system errors get a text; any other exception yields null.
  const auto* system = dynamic_cast<const plat::SystemException*>(&error);
  if (!system) return nullptr;
  // With refusedAsReset, ECONNREFUSED gets the reset wording; every other code gets the TCP
  // layer's own text.
  if (refusedAsReset && system->errorCode == ECONNREFUSED)
    return plat::translate("io_error_tcp_connreset");
  return io::TcpIo::errorText(*system, false);
}

// --- NativeOffer -------------------------------------------------------------------------------

NativeOfferManager::NativeOffer::NativeOffer(DirectOffer::Callback* owner, int offerKinds,
                                             int acceptKinds, plat::SharedPtr<HostedStun> stun,
                                             plat::SharedPtr<HostedTurn> turn,
                                             const TurnOffer* turnArgs)
    : callback_(owner),
      offerKinds_(offerKinds),
      acceptKinds_(acceptKinds),
      stun_(std::move(stun)),
      turn_(std::move(turn)) {
  // TURN needs both a client and its arguments; otherwise turn_ is cleared, so the destructor
  // cancels only the STUN request.
  if (turn_ && turnArgs) {
    turn_->request(turnArgs->serviceUri, turnArgs->correlationId, turnArgs->regionName,
                   turnArgs->bandwidth, this);
  } else {
    turn_ = {};
    stun_->request(this);
  }
}

NativeOfferManager::NativeOffer::~NativeOffer() {
  owner_.check("NativeOffer::~NativeOffer");
  // A request is outstanding only while gathering_ is true. When TURN was used, both clients are
  // cancelled, because a TURN failure may have moved the request to STUN.
  if (gathering_) {
    stun_->cancel(this);
    if (turn_) turn_->cancel(this);
  }
}

void NativeOfferManager::NativeOffer::addSender(std::unique_ptr<IceSender> sender) {
  // A reflexive entry whose socket is also a host socket would otherwise add a second sender for
  // the same transport.
  for (const IceSenderPtr& s : senders_)
    if (s->sameTransport(sender.get())) return;
  senders_.push_back(IceSenderPtr(sender.release()));
}

void NativeOfferManager::NativeOffer::addHostCandidates(const std::vector<UdpDgramPtr>& hostSockets,
                                                        std::vector<IceCandidate>& candidates) {
  for (const UdpDgramPtr& socket : hostSockets) {
    addSender(makeUdpIceSender(socket));
    candidates.push_back(directCandidate(io::IpInfo(socket->socket, true)));
  }
}

void NativeOfferManager::NativeOffer::stunComplete(const std::vector<UdpDgramPtr>& hostSockets,
                                                   const ReflexiveList& reflexive) {
  owner_.check("NativeOffer::stunComplete");
  gathering_ = false;
  std::vector<IceCandidate> candidates;
  if (offerKinds_ & IceCandidate::Direct) {
    addHostCandidates(hostSockets, candidates);
    // Each pair is a socket and the address the server saw it at; the socket's sender is added
    // (once) and the mapped address is offered.
    for (const auto& [socket, mapped] : reflexive) {
      addSender(makeUdpIceSender(socket));
      candidates.push_back(directCandidate(mapped));
    }
  }
  vlog.debug("Offering %d candidates", static_cast<int>(candidates.size()));
  callback_->offerReady(candidates);
}

void NativeOfferManager::NativeOffer::turnComplete(const std::vector<UdpDgramPtr>& hostSockets,
                                                   const TurnReflexiveList& reflexive,
                                                   const TurnDgramPtr& relay) {
  owner_.check("NativeOffer::turnComplete");
  gathering_ = false;
  std::vector<IceCandidate> candidates;
  if (offerKinds_ & IceCandidate::Direct) {
    addHostCandidates(hostSockets, candidates);
    // Addresses seen through TURN are reached over the multiplexer's socket, so their sender wraps
    // the mux.
    for (const auto& [mux, address] : reflexive) {
      addSender(makeTurnMuxIceSender(mux));
      candidates.push_back(directCandidate(address));
    }
  }
  // The relayed candidate needs both an allocation and the Relayed bit in offerKinds_; an offer of
  // Direct alone drops the relay.
  if (relay && (offerKinds_ & IceCandidate::Relayed)) {
    addSender(makeTurnIceSender(relay));
    // The peer reaches the relayed address; the server saw this side at the mapped address.
    const io::IpInfo& mapped = reflexive.empty() ? relay->localEndpoint() : reflexive[0].second;
    // The via address keeps the server's name, with the port of the server's address, when there
    // is a name; otherwise it is the server's address.
    IceAddress via = relay->serverName()
                         ? IceAddress(relay->serverName(), relay->serverAddress().getPort())
                         : iceAddress(relay->serverAddress());
    candidates.push_back(IceCandidate(
        iceAddress(relay->relayedAddress()), kIceTransport,
        IceRelayInfo(iceAddress(mapped), std::move(via), "TURN/UDP", relay->transferBandwidth())));
  }
  vlog.debug("Offering %d candidates", static_cast<int>(candidates.size()));
  callback_->offerReady(candidates);
}

void NativeOfferManager::NativeOffer::turnFailed(const HostedTurnException& error) {
  owner_.check("NativeOffer::turnFailed");
  // This error id ends gathering with an empty list. Any other failure retries through STUN and
  // leaves gathering_ true, so a destroyed offer still cancels that request.
  if (strcmp(error.errorId(), "TRNNoCompletionTask") == 0) {
    gathering_ = false;
    callback_->offerReady({});
    return;
  }
  vlog.debug("TURN failed, gathering through STUN: %s", error.str());
  stun_->request(this);
}

void NativeOfferManager::NativeOffer::answer(const std::vector<IceCandidate>& peerCandidates,
                                             std::vector<IceSenderPtr>& senders,
                                             std::vector<IceRemotePtr>& remotes) {
  owner_.check("NativeOffer::answer");
  for (const IceCandidate& candidate : peerCandidates) {
    if (candidate.transport.isNull() || strcmp(candidate.transport.c_str(), kIceTransport) != 0)
      continue;
    // kind() is matched as a bit against acceptKinds_; for example, with acceptKinds of Direct
    // alone, a peer's Relayed candidate is skipped.
    if (!(acceptKinds_ & candidate.kind())) continue;
    const IceAddress& address = candidate.address;
    const int length = address.ipAddress.size;
    // Only 4- or 16-byte addresses with a port in 0..65535 make a remote; a 16-byte address with
    // port 70000 is dropped.
    if ((length != 4 && length != 16) || address.port < 0 || address.port > 65535) {
      // A name alone cannot be checked against: the checks need an address.
      vlog.debug("Ignoring peer candidate without an IP address");
      continue;
    }
    io::IpInfo endpoint(rdr::Span{length, address.ipAddress.buf}, address.port);
    remotes.push_back(makeIpIceRemote(endpoint, candidate.relay.to.text().c_str(),
                                      candidate.relay.via.text().c_str(),
                                      candidate.relay.transferBandwidth));
  }
  // The senders move to the caller and senders_ is emptied, so a second answer hands over no
  // senders.
  for (IceSenderPtr& sender : senders_)
    senders.push_back(std::move(sender));
  senders_.clear();
}

}  // namespace hosted
