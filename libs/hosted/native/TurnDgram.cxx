/*
 * Provides a datagram socket whose traffic a TURN server relays through a shared mux. Outgoing
 * packets go to the server as ChannelData on a per-peer channel. The mux hands back STUN
 * responses, Data indications and ChannelData, which packetReceived sorts by their first byte.
 * Each Channel binds its number to one peer with a ChannelBind transaction and rebinds on a timer;
 * TurnDgram refreshes the allocation on its own timer, and both retransmit with StunRetransmit.
 * Every request carries the user name, the access token and a MESSAGE-INTEGRITY under the MAC key.
 * After connect only one channel remains, and once a refresh fails, allocated_ stops all sending.
 */
#include <hosted/native/TurnDgram.h>

#include <io/UdpDgram.h>

#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <rdr/BigEndian.h>
#include <rdr/Exception.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace hosted {

// Read by each Channel when it is created: the seconds from a successful bind to the next
// ChannelBind.
plat::IntParameter turnChannelRefreshIntervalSecs("_TurnChannelRefreshIntervalSecs",
                                                  "Seconds between TURN ChannelBind refreshes", 300,
                                                  true, nullptr, 1, INT_MAX);
// Read once per TurnDgram at construction; when it is 0, armRefresh uses half of each lifetime the
// server grants.
plat::IntParameter turnRefreshIntervalOverrideSecs(
    "_TurnRefreshIntervalOverrideSecs",
    "Seconds between TURN allocation refreshes (0: half the allocation's lifetime)", 0, true,
    nullptr, 1, INT_MAX);
// Peers in these subnets never get a channel; SkipSubnets keeps the parsed form.
plat::StringParameter turnSkipSubnets(
    "_TurnSkipSubnets", "Subnets of peers that get no TURN channel",
    "0.0.0.0/8,127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4",
    true);

namespace {

plat::LogSrc vlog("TurnDgram");

// Used when a Refresh success response carries no LIFETIME.
constexpr int kDefaultLifetimeSecs = 300;
// Keeps a ChannelData frame within the kStunMaxMessageSize buffer that Channel::send writes into.
constexpr int kMaxChannelDataPayload = kStunMaxMessageSize - kChannelDataHeader;

// The parsed _TurnSkipSubnets, kept current while the program runs.
class SkipSubnets : public plat::ParameterChangedCallback {
 public:
  SkipSubnets() {
    turnSkipSubnets.registerCallback(this, true);
    parse();
  }
  ~SkipSubnets() override { turnSkipSubnets.registerCallback(this, false); }

  void parameterChanged(plat::ConfigParameter*, int) override { parse(); }

  bool contains(const char* host) const {
    return std::any_of(masks_.begin(), masks_.end(),
                       [&](const io::NetMask& m) { return m.matches(host); });
  }

 private:
  void parse() {
    masks_.clear();
    plat::String value(turnSkipSubnets.getValue());
    // Splits on commas and skips empty items, as from ",," or a trailing comma. An entry
    // io::NetMask rejects is logged and left out, while the rest still apply.
    for (char* rest = value.data(); rest;) {
      char* item = plat::strTokNext(&rest, ',');
      if (!*item) continue;
      try {
        masks_.emplace_back(item);
      } catch (io::NetMask::Exception&) {
        vlog.info("Ignoring bad netmask '%s'", item);
      }
    }
  }

  std::vector<io::NetMask> masks_;
};

// Defined after turnSkipSubnets in the same file, so the parameter is constructed before this
// object registers with it.
SkipSubnets skipSubnets;

}  // namespace

bool readChannelData(io::Packet datagram, uint16_t* number, io::Packet* data) {
  // A frame is the channel number, then the payload length, both 16-bit, then the payload. A
  // length shorter than what follows is accepted, and the extra bytes are dropped.
  if (datagram.length < kChannelDataHeader) return false;
  const uint8_t* p = datagram.data;
  int length = p[2] << 8 | p[3];
  if (length > datagram.length - kChannelDataHeader) return false;
  *number = rdr::loadU16(p);
  *data = io::Packet{length, p + kChannelDataHeader};
  return true;
}

void writeChannelData(rdr::OutStream& out, uint16_t number, const io::PacketBufs& data) {
  int length = 0;
  for (int i = 0; i < data.count; ++i)
    length += data.bufs[i].length;
  // The length field is 16 bits, so a larger total is refused before anything is written.
  if (length > 0xFFFF) throw rdr::OutStreamFull();
  out.writeU16(number);
  out.writeU16(uint16_t(length));
  for (int i = 0; i < data.count; ++i)
    out.writeBytes(data.bufs[i].data, data.bufs[i].length);
}

// --- TurnDgram ---------------------------------------------------------------------------------

TurnDgram::TurnDgram(TurnMuxPtr mux, rdr::Span accessToken, const char* userName, rdr::Span macKey,
                     int lifetimeSecs, io::IpInfo localEndpoint, io::IpInfo relayedAddress,
                     int64_t bandwidth)
    : mux_(std::move(mux)),
      userName_(userName),
      localEndpoint_(std::move(localEndpoint)),
      relayedAddress_(std::move(relayedAddress)),
      bandwidth_(bandwidth),
      refreshOverrideSecs_(turnRefreshIntervalOverrideSecs.getValue()) {
  // The token and key are copied, so the caller's spans need not outlive the constructor.
  accessToken_.assign(accessToken.length, accessToken.data);
  macKey_.assign(macKey.length, macKey.data);
  localDescription_ =
      plat::strFormat("%s (via %s)", localEndpoint_.getEndpointText(), mux_->getDescription());
  // From here on the mux passes server packets to this object; the destructor unregisters it.
  mux_->setTurnAcceptor(this);
  // The first refresh is scheduled from lifetimeSecs, the same way each refresh response later
  // re-arms it.
  armRefresh(lifetimeSecs);
}

TurnDgram::~TurnDgram() {
  owner_.check("TurnDgram::~TurnDgram");
  // A Refresh with LIFETIME 0 asks the server to release the allocation; it is sent once, without
  // retransmission.
  if (allocated_) sendRefresh(false, true);
  mux_->setTurnAcceptor(nullptr);
  refreshTimer_.stop();
  refreshRetransmitTimer_.stop();
  connected_ = nullptr;
  channels_.clear();
}

void TurnDgram::armRefresh(int lifetimeSecs) {
  // E.g. a 600-second lifetime refreshes after 300 seconds unless the override is set.
  int secs = refreshOverrideSecs_ ? refreshOverrideSecs_ : lifetimeSecs / 2;
  refreshTimer_.start(plat::secondsToMs(secs));
}

void TurnDgram::lose(const char* reason) {
  vlog.info("%s", reason);
  // From now on sendTo and send throw "TURN allocation lost", and refresh responses are ignored.
  allocated_ = false;
}

void TurnDgram::newTransactionId(uint8_t* id) {
  random_.readBytes(id, kStunTransactionIdSize);
}

void TurnDgram::createChannel(const io::IpInfo& peer) {
  owner_.check("TurnDgram::createChannel");
  // The remote candidates come from the peer: one of the other family gets no channel.
  if (peer.getFamily() != relayedAddress_.getFamily()) {
    vlog.debug("Skipping createChannel to peer %s of another address family", peer.getHostText());
    return;
  }
  // Peers in a _TurnSkipSubnets range are skipped without an error.
  if (skipSubnets.contains(peer.getHostText())) {
    vlog.debug("Skipping createChannel to peer %s in invalid subnet", peer.getHostText());
    return;
  }
  // An existing channel to the same endpoint makes the call a no-op, so duplicate candidates do no
  // harm.
  if (findChannel(peer, false, false)) return;
  // Once the socket is connected, no other peer may get a channel.
  if (connected_) throw plat::Exception("TURN socket connected to another peer");
  addChannel(peer);
}

void TurnDgram::addChannel(const io::IpInfo& peer) {
  // channels_ never shrinks, because deleted channels leave null slots, so this cap counts every
  // channel ever made, not only those still alive.
  if (channels_.size() >= size_t(kTurnMaxChannels)) throw plat::Exception("Too many TURN channels");
  // Numbers follow slot order, so the n-th channel ever added gets kTurnFirstChannel + n and no
  // number is reused.
  uint16_t number = uint16_t(kTurnFirstChannel + channels_.size());
  channels_.push_back(std::make_unique<Channel>(this, number, peer));
  // Binding starts at once. The channel retransmits on its own timer and deletes itself if no
  // answer comes.
  channels_.back()->sendChannelBind(false);
}

TurnDgram::Channel* TurnDgram::findChannel(const io::IpInfo& peer, bool throwIfMissing,
                                           bool addressOnly) {
  // addressOnly compares with sameAddress rather than equals, as Data indications need. Reset
  // slots are skipped.
  for (auto& c : channels_)
    if (c && (addressOnly ? c->peer().sameAddress(peer) : c->peer().equals(peer))) return c.get();
  if (throwIfMissing)
    throw plat::Exception("No TURN channel for peer address %s", peer.getEndpointText());
  return nullptr;
}

void TurnDgram::connect(const io::IpInfo& peer) {
  owner_.check("TurnDgram::connect");
  if (connected_) throw plat::Exception("TURN socket already connected");
  for (auto& c : channels_) {
    if (!c) continue;
    // The first channel to exactly this endpoint is kept. Every other channel is destroyed, and
    // its slot is left null so numbers still map to slots.
    if (!connected_ && c->peer().equals(peer))
      connected_ = c.get();
    else
      c.reset();
  }
  if (!connected_)
    throw plat::Exception("No TURN channel for peer address %s", peer.getEndpointText());
  mux_->connectToTurnServer();
  peerDescription_ = peer.describe("UDP");
}

void TurnDgram::deleteChannel(uint16_t number) {
  // The number is mapped back to its slot by clearing kTurnFirstChannel's bits. Unknown numbers
  // and already deleted slots are ignored, so repeating a delete does nothing.
  size_t index = number & ~kTurnFirstChannel;
  if (index >= channels_.size() || !channels_[index]) return;
  // Deleting the connected channel leaves the socket unconnected, so send throws "not connected"
  // afterwards.
  if (connected_ == channels_[index].get()) {
    connected_ = nullptr;
    peerDescription_ = plat::String();
  }
  channels_[index].reset();
}

void TurnDgram::sendTo(const io::PacketBufs& packet, const io::IpInfo& peer) {
  owner_.check("TurnDgram::sendTo");
  // Checked first, so a lost allocation fails every send whatever channels exist.
  if (!allocated_) throw plat::Exception("TURN allocation lost");
  if (connected_) {
    if (!connected_->peer().equals(peer))
      throw plat::Exception("TURN socket connected to another peer");
    connected_->send(packet);
    return;
  }
  // Throws when the peer has no channel; only createChannel makes channels.
  findChannel(peer, true, false)->send(packet);
}

void TurnDgram::sendRequest(StunMessage& m) {
  m.add(StunAttribute::text(StunUsername, userName_.c_str()));
  m.add(StunAttribute::data(StunAccessToken, accessToken_.buf, accessToken_.size));
  // MESSAGE-INTEGRITY must come last: the writer signs what precedes it, and the parser stops
  // reading at it.
  m.add(StunAttribute::integrity());
  m.dump(vlog, plat::LogSrc::kVerbose, "Sending");
  StunWriter w;
  w.writeMessage(m, macKey_.size, macKey_.buf);
  // Send failures throw out of here; sendRefresh and sendChannelBind catch and log them.
  mux_->sendToServer(io::Packet{w.length(), w.data()});
}

void TurnDgram::sendRefresh(bool retransmission, bool giveUp) {
  // After six retransmissions with no accepted answer the allocation is given up, and the refresh
  // timer is not re-armed.
  if (retransmission && refreshRetransmit_.exhausted()) {
    vlog.error("Refresh timed out, allocation lost");
    allocated_ = false;
    return;
  }
  if (!retransmission) {
    // A new transaction gets a fresh id, so late answers to an earlier Refresh no longer match
    // refreshId_.
    newTransactionId(refreshId_);
    // Each transaction gets its own retransmissions: counting every loss since the allocation
    // was made would give up a long-lived allocation after a few unrelated losses.
    refreshRetransmit_.retransmissions = 0;
  }
  StunMessage m(StunRefresh, StunRequest, refreshId_);
  if (giveUp) m.add(StunAttribute::integer(StunLifetime, 0));
  try {
    sendRequest(m);
  } catch (plat::Exception& e) {
    vlog.info("Failed to send Refresh request: %s", e.str());
  }
  // The final LIFETIME 0 request from the destructor gets no retransmission.
  if (giveUp) return;
  refreshRetransmitTimer_.start(retransmission ? refreshRetransmit_.backoff()
                                               : refreshRetransmit_.start());
}

bool TurnDgram::timerFired(plat::Timer* timer) {
  if (timer == &refreshRetransmitTimer_)
    sendRefresh(true, false);
  else if (timer == &refreshTimer_)
    sendRefresh(false, false);
  return false;
}

// --- receiving ---------------------------------------------------------------------------------

void TurnDgram::packetReceived(io::Packet p) {
  if (p.length <= 0) return;
  uint8_t first = p.data[0];
  // The top two bits tell the kind: 00 is STUN, 01 is ChannelData (channel numbers 0x4000 to
  // 0x7FFF), and anything else is dropped.
  if (first < 0x40) {
    // Messages that fail to parse or authenticate are dropped silently.
    StunMessage m = parseStunMessage(p.length, p.data, macKey_.size, macKey_.buf);
    if (m.valid) handleStunMessage(m);
  } else if (first < 0x80) {
    handleChannelData(p);
  } else {
    vlog.debug("Received unexpected packet type %u", unsigned(first >> 6));
  }
}

void TurnDgram::receiveError(const plat::Exception& e) {
  // Without an acceptor the error is dropped.
  if (acceptor_) acceptor_->receiveError(e);
}

void TurnDgram::handleStunMessage(const StunMessage& m) {
  m.dump(vlog, plat::LogSrc::kVerbose, "Received");
  // Refresh and ChannelBind answers are routed by method only; each handler then checks the
  // transaction id.
  if (m.method == StunRefresh)
    handleRefreshResponse(m);
  else if (m.method == StunChannelBind)
    handleChannelBindResponse(m);
  else if (m.method == StunData && m.clazz == StunIndication)
    handleDataIndication(m);
  else
    vlog.debug("Received unexpected STUN message");
}

// A response that is not accepted leaves the retransmissions running, so that an odd answer
// cannot leave the allocation or a channel without its next refresh.
void TurnDgram::handleRefreshResponse(const StunMessage& m) {
  // Answers to an older transaction, and answers after the allocation was lost, are ignored.
  if (std::memcmp(m.transactionId, refreshId_, kStunTransactionIdSize) != 0 || !allocated_) return;
  if (m.clazz == StunSuccessResponse) {
    StunAttrSpec expected[] = {{StunLifetime, true}, {StunMessageIntegrity}};
    if (!m.matchAttributes(expected)) {
      vlog.debug("Invalid Refresh success response");
      return;
    }
    refreshRetransmitTimer_.stop();
    // LIFETIME defaults to 300 s when absent. The cast makes values above INT32_MAX negative, so
    // those and 0 lose the allocation; e.g. 600 re-arms the refresh for 300 s.
    int lifetime = expected[0].bound ? int32_t(expected[0].bound->number) : kDefaultLifetimeSecs;
    if (lifetime < 1)
      lose("Refresh errored or returned 0 lifetime, allocation lost");
    else
      armRefresh(lifetime);
  } else if (m.clazz == StunErrorResponse) {
    // An error response without ERROR-CODE is ignored and the retransmissions keep running; a
    // well-formed one ends the allocation.
    if (!m.checkErrorResponse(vlog)) return;
    refreshRetransmitTimer_.stop();
    lose("Refresh errored or returned 0 lifetime, allocation lost");
  } else {
    vlog.verbose("Received unexpected message class");
  }
}

void TurnDgram::handleChannelBindResponse(const StunMessage& m) {
  // An answer is matched to its channel by the transaction id of that channel's current bind.
  auto it = std::find_if(channels_.begin(), channels_.end(), [&](auto& c) {
    return c && std::memcmp(c->bindId(), m.transactionId, kStunTransactionIdSize) == 0;
  });
  if (it == channels_.end()) return;
  Channel* channel = it->get();
  if (m.clazz == StunSuccessResponse) {
    StunAttrSpec expected[] = {{StunMessageIntegrity}};
    if (!m.matchAttributes(expected)) {
      vlog.debug("Invalid ChannelBind success response");
      return;
    }
    channel->bindSucceeded();
  } else if (m.clazz == StunErrorResponse) {
    if (!m.checkErrorResponse(vlog)) return;
    vlog.error("Received error response attempting ChannelBind to %s",
               channel->peer().getHostText());
    // The failed channel is destroyed, which also disconnects the socket if it was the connected
    // channel.
    deleteChannel(channel->number());
  } else {
    vlog.verbose("Received unexpected message class");
  }
}

void TurnDgram::handleChannelData(io::Packet p) {
  uint16_t number;
  io::Packet data;
  if (!readChannelData(p, &number, &data)) return;
  // Uses the same slot mapping as deleteChannel. Frames for unknown or deleted channels, or
  // arriving with no acceptor, are dropped.
  size_t index = number & ~kTurnFirstChannel;
  if (index >= channels_.size() || !channels_[index] || !acceptor_) return;
  deliver(data, channels_[index]->peer());
}

void TurnDgram::handleDataIndication(const StunMessage& m) {
  // A connected socket takes only ChannelData from its one channel.
  if (connected_) return;
  StunAttrSpec expected[] = {{StunXorPeerAddress}, {StunDataAttr}};
  if (!m.matchAttributes(expected)) {
    vlog.debug("Invalid Data indication");
    return;
  }
  if (!acceptor_) return;
  io::IpInfo sender = expected[0].bound->toIpInfo();
  // Delivered only when some channel's peer matches by sameAddress rather than equals; the sender
  // passed on keeps the indication's port.
  if (!findChannel(sender, false, true)) return;
  // The packet points into the received datagram.
  deliver(io::Packet{expected[1].bound->length, expected[1].bound->bytes}, sender);
}

// The acceptor may destroy this TurnDgram: nothing is touched after the call.
void TurnDgram::deliver(io::Packet packet, const io::IpInfo& sender) {
  try {
    // Exceptions from the acceptor are logged and not passed back to the mux.
    acceptor_->packetReceived(packet, sender);
  } catch (plat::Exception& e) {
    vlog.error("Read error from acceptor: %s", e.str());
  }
}

// --- io::Dgram ---------------------------------------------------------------------------------

void TurnDgram::send(const io::PacketBufs& bufs) {
  owner_.check("TurnDgram::send");
  if (!allocated_) throw plat::Exception("TURN allocation lost");
  // Unlike sendTo, send needs connect first.
  if (!connected_) throw plat::Exception("TURN socket not connected");
  connected_->send(bufs);
}

io::Packet TurnDgram::receive() {
  // Receiving is push-only, through acceptor_.
  throw plat::Exception("unsupported");
}

void TurnDgram::setHandler(io::DgramHandler*) {
  throw plat::Exception("unsupported");
}

const char* TurnDgram::getPeerName() {
  return connected_ ? connected_->peer().getEndpointText() : nullptr;
}

const char* TurnDgram::getPeerAddress() {
  return connected_ ? connected_->peer().getHostText() : nullptr;
}

int TurnDgram::getMaxPayload() {
  int below = mux_->socket().getMaxPayload();
  // The channel header must fit in what the socket below can carry; otherwise the result is 0 and
  // nothing fits.
  if (below <= kChannelDataHeader) return 0;
  // The socket's payload minus the header, capped so that Channel::send's buffer always holds the
  // frame.
  return std::min(below - kChannelDataHeader, kMaxChannelDataPayload);
}

int TurnDgram::getPayloadEstimate() {
  // The socket below keeps estimates in its own terms, so the header is subtracted here and added
  // back in setPayloadEstimate.
  return std::max(mux_->socket().getPayloadEstimate() - kChannelDataHeader, 0);
}

void TurnDgram::setPayloadEstimate(int n) {
  mux_->socket().setPayloadEstimate(n + kChannelDataHeader);
}

int64_t TurnDgram::getRtt() {
  return mux_->socket().getRtt();
}

void TurnDgram::setRtt(int64_t rtt) {
  mux_->socket().setRtt(rtt);
}

int64_t TurnDgram::getBandwidth() {
  return scaleForOverhead(bandwidth_, getMaxPayload(), kChannelDataHeader);
}

// --- Channel -----------------------------------------------------------------------------------

TurnDgram::Channel::Channel(TurnDgram* owner, uint16_t number, const io::IpInfo& peer)
    : owner_(owner),
      number_(number),
      peer_(peer),
      refreshSecs_(turnChannelRefreshIntervalSecs.getValue()) {}

void TurnDgram::Channel::sendChannelBind(bool retransmission) {
  if (retransmission && retransmit_.exhausted()) {
    // The channel is removed after six unanswered retransmissions.
    vlog.error("ChannelBind timed out for channel %hu", number_);
    owner_->deleteChannel(number_);  // destroys this channel
    // Members must not be touched after deleteChannel, so return at once.
    return;
  }
  if (!retransmission) {
    // A fresh id per transaction, so handleChannelBindResponse matches only the current bind.
    owner_->newTransactionId(bindId_);
    retransmit_.retransmissions = 0;  // as for Refresh: per transaction
  }
  StunMessage m(StunChannelBind, StunRequest, bindId_);
  m.add(StunAttribute::integer(StunChannelNumber, number_));
  m.add(StunAttribute::ipAddress(StunXorPeerAddress, peer_));
  try {
    owner_->sendRequest(m);
  } catch (plat::Exception& e) {
    vlog.info("Failed to send ChannelBind request: %s", e.str());
  }
  // bindTimer_ is armed even after a failed send, so that send is retried.
  bindTimer_.start(retransmission ? retransmit_.backoff() : retransmit_.start());
}

void TurnDgram::Channel::bindSucceeded() {
  bindTimer_.stop();
  // The next ChannelBind, fired by refreshTimer_, renews the binding with a new transaction.
  refreshTimer_.start(plat::secondsToMs(refreshSecs_));
}

bool TurnDgram::Channel::timerFired(plat::Timer* timer) {
  // bindTimer_ firing means no answer yet, so the bind is retransmitted; refreshTimer_ firing
  // starts a new bind transaction.
  sendChannelBind(timer == &bindTimer_);
  return false;
}

void TurnDgram::Channel::send(const io::PacketBufs& packet) {
  // A payload larger than this buffer minus the header throws from the stream; getMaxPayload's cap
  // keeps senders below that.
  uint8_t buf[kStunMaxMessageSize];
  rdr::FixedMemOutStream out(buf, sizeof(buf));
  writeChannelData(out, number_, packet);
  // Every channel's traffic goes through the mux to the TURN server, which relays it to the bound
  // peer.
  owner_->mux_->sendToServer(io::Packet{out.length(), buf});
}

}  // namespace hosted
