/*
 * Obtains a TURN relay for a callback in two network steps: an HTTP POST to the cloud's "turn"
 * resource returns the server and its credentials, then a signed STUN Allocate request goes to
 * that server from a fresh UDP socket. Each request() makes one Attempt in attempts_; the Attempt
 * moves from reservation through optional DNS lookup to allocation, and every outcome is handed
 * back from a zero-length completion timer. When the server cannot be reached or does not answer
 * in time, the owner's service-down timer starts. While that timer runs, later attempts fail at
 * once.
 */
#include <hosted/native/HostedTurn.h>

#include <hosted/Bed.h>

#include <crypto/RandomStream.h>

#include <http/HttpStatus.h>

#include <io/IpResolver.h>
#include <io/UdpDgram.h>

#include <os/UserAgent.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/String.h>

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hosted {

// The whole Allocate exchange may take this long, 5000 ms by default, with at least 1 ms; on
// expiry the attempt fails and TURN rests.
plat::IntParameter hostedTurnMaxTime("_HostedTurnMaxTime", "Maximum time to try TURN for (ms)",
                                     5000, true, nullptr, 1, INT_MAX);

namespace {

plat::LogSrc vlog("HostedTurn");

const char* const kNoCompletionTask = "TRNNoCompletionTask";
const char* const kReservationFailed = "TRNReservationFailed";
const char* const kAllocationFailed = "TRNAllocationFailed";
// Lifetime used when an Allocate success response carries no Lifetime attribute.
constexpr int kDefaultLifetimeSecs = 300;
// 17 is UDP's IP protocol number, sent as the Requested-Transport value.
constexpr int kRequestedTransportUdp = 17;

// Maps the three known error ids to their detail text; any other id gives nullptr, so the
// exception carries no detail.
const char* detailOf(const char* errorId) {
  if (std::strcmp(errorId, kNoCompletionTask) == 0)
    return "No completion task for this correlation id";
  if (std::strcmp(errorId, kReservationFailed) == 0) return "Failed to reserve a TURN allocation";
  if (std::strcmp(errorId, kAllocationFailed) == 0) return "Failed to perform TURN allocation";
  return nullptr;
}

}  // namespace

TurnReservation readTurnReservation(const BedMap& reply) {
  TurnReservation r;
  const BedMap& params = reply.get("rns/turn-params").asMap();
  r.accessToken = params.get("stn/att-access-token").asOpaque().bytes;
  r.userName.assign(params.get("stn/att-username").asString().c_str());
  r.macKey = params.get("stn/mac-key").asOpaque().bytes;
  const int64_t port = params.get("any/port").asInt().value;
  // Rejects ports outside 0..65535 before narrowing to int.
  if (port < 0 || port > 65535) throw BedException("Invalid %s", "any/port");
  r.port = static_cast<int>(port);
  auto bandwidth = reply.find("stn/transfer-bandwidth");
  // The bandwidth sits at the top level of the reply, not in the turn parameters; if absent or
  // null it stays -1.
  if (bandwidth != reply.end() && bandwidth->value) r.bandwidth = bandwidth->value->asInt().value;
  auto name = params.find("any/dns-name");
  // A DNS name takes precedence: the IP address field is then not read at all and address stays
  // empty.
  if (name != params.end() && name->value) {
    r.dnsName = name->value->asString().c_str();
    return r;
  }
  const BedOpaque& address = params.get("any/ip-address").asOpaque();
  // Only 4-byte (IPv4) or 16-byte (IPv6) addresses are accepted.
  if (address.bytes.size != 4 && address.bytes.size != 16)
    throw BedException("Invalid %s", "any/ip-address");
  r.address = io::IpInfo(rdr::Span{address.bytes.size, address.bytes.buf}, static_cast<int>(port));
  return r;
}

TurnAllocation readAllocateResponse(io::Packet datagram, rdr::Span macKey,
                                    const uint8_t (&transactionId)[kStunTransactionIdSize]) {
  TurnAllocation result;
  // Checks integrity under macKey, the Allocate method and the transaction id; anything failing
  // these leaves outcome at Ignored.
  StunMessage m = parseStunAnswer(datagram.length, datagram.data, macKey.length, macKey.data,
                                  StunAllocate, transactionId, vlog, "TURN");
  if (!m.valid) return result;
  if (m.clazz == StunSuccessResponse) {
    // The Lifetime entry may come back unbound, which is why a 300 s default is set first; the
    // relayed and mapped addresses are read unconditionally.
    StunAttrSpec expected[] = {{StunLifetime, true},
                               {StunXorRelayedAddress},
                               {StunXorMappedAddress},
                               {StunMessageIntegrity}};
    if (!m.matchAttributes(expected)) {
      vlog.debug("Invalid Allocate success response");
      return result;
    }
    result.outcome = TurnAllocation::Allocated;
    result.lifetime = kDefaultLifetimeSecs;
    if (expected[0].bound)
      result.lifetime = int(std::min<uint32_t>(expected[0].bound->number, INT_MAX));
    result.relayed = expected[1].bound->toIpInfo();
    result.mapped = expected[2].bound->toIpInfo();
    return result;
  }
  if (m.clazz == StunErrorResponse) {
    // Only an error response that passes checkErrorResponse becomes Refused; otherwise the
    // datagram stays Ignored and the attempt keeps waiting.
    if (m.checkErrorResponse(vlog)) result.outcome = TurnAllocation::Refused;
  } else {
    vlog.verbose("Received unexpected message class");
  }
  return result;
}

HostedTurnException::HostedTurnException(const char* errorId) noexcept
    : HostedException(kStageRendezvous, errorId, detailOf(errorId)) {}

// One reservation and allocation for one callback. States: NotReserved, Reserving, ResolvingIp,
// Allocating, then Succeeded or Failed until the completion timer reports.
class HostedTurn::Attempt : private HostedRequestCallback,
                            private io::IpResolver::Callback,
                            private plat::Timer::Callback,
                            private io::DgramHandler {
 public:
  enum State { NotReserved, Reserving, ResolvingIp, Allocating, Succeeded, Failed };

  // The transaction id is drawn once, so every retransmission repeats the same id and any response
  // to any copy matches. Local addresses are captured here for the NAT check in complete().
  Attempt(HostedTurn* owner, HostedTurnCallback* callback, const char* serviceUri,
          int64_t correlationId, const char* regionName, int64_t requestedBandwidth)
      : owner_(owner),
        callback_(callback),
        serviceUri_(serviceUri),
        correlationId_(correlationId),
        regionName_(regionName),
        requestedBandwidth_(requestedBandwidth),
        failure_(kErrGeneral) {
    crypto::RandomStream random;
    random.readBytes(transactionId_, sizeof(transactionId_));
    localAddresses_ = collectLocalAddresses();
  }
  // Stops a pending DNS lookup and detaches the socket handler so neither can call back into a
  // destroyed attempt; after complete() socket_ has been moved out and is null.
  ~Attempt() override {
    if (resolver_) resolver_->cancel(this);
    if (socket_) socket_->setHandler(nullptr);
  }

  HostedTurnCallback* callback() const { return callback_; }

  void sendReservation();
  void fail(const char* errorId);

 private:
  void requestComplete(HostedRequest*, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(HostedRequest*, const plat::Exception& error) override;
  void resolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) override;
  void resolveFailed(io::IpResolver*, const plat::Exception& error) override;
  // The resolver is done with this attempt, so it must not be cancelled in the destructor.
  void resolveDone(io::IpResolver*) override { resolver_ = nullptr; }
  bool timerFired(plat::Timer* timer) override;
  void dgramReadable(io::Dgram*) override;

  void readReservation(const BedMap& reply);
  void useServer(const io::IpInfo& server);
  void startAllocating();
  void buildAllocateRequest();
  void sendAllocate();
  // True for an accepted success response.
  bool handleAllocateResponse(io::Packet datagram);
  // The server did not answer or could not be reached: TURN rests for a while.
  void serverFailed(const char* format, const plat::Exception& e);
  void complete();

  HostedTurn* owner_;
  HostedTurnCallback* callback_;
  plat::String serviceUri_;
  int64_t correlationId_;
  plat::String regionName_;
  int64_t requestedBandwidth_;
  int64_t bandwidth_ = -1;
  State state_ = NotReserved;
  // Holds a general error until fail() stores the real id, which the completion timer then
  // reports.
  HostedTurnException failure_;
  std::unique_ptr<HostedRequest> request_;
  plat::String serverName_;
  io::IpResolver* resolver_ = nullptr;
  // Owned here during allocation, then moved into the TurnMux on success.
  UdpDgramPtr socket_;
  int lifetime_ = kDefaultLifetimeSecs;
  StunRetransmit retransmit_;
  plat::Timer resendTimer_{this};
  plat::Timer timeoutTimer_{this};
  plat::Timer completionTimer_{this};
  io::IpInfo server_;
  io::IpInfo relayed_;
  io::IpInfo mapped_;
  plat::SecureString userName_;
  plat::SecretBytes accessToken_;
  plat::SecretBytes macKey_;
  // Built once with the integrity attribute, then sent unchanged on every retransmission.
  std::vector<uint8_t> requestBytes_;
  uint8_t transactionId_[kStunTransactionIdSize];
  std::vector<io::IpInfo> localAddresses_;
  // Local address the last datagram arrived at, from packet info; family zero means none was
  // recorded.
  io::IpInfo arrival_;
};

// Sends the correlation id, the region only when given and the bandwidth only when non-negative;
// the answer arrives in requestComplete or requestFailed.
void HostedTurn::Attempt::sendReservation() {
  PLAT_ASSERT(state_ == NotReserved);
  state_ = Reserving;
  BedMap body;
  body.set("rns/complete-correlation-id", BedPtr(new BedInt(correlationId_)));
  if (!regionName_.isNull()) body.setString("rns/region-name", regionName_.c_str());
  if (requestedBandwidth_ >= 0)
    body.set("stn/transfer-bandwidth", BedPtr(new BedInt(requestedBandwidth_)));
  plat::MBuf<unsigned char> bytes;
  bedEncode(body, bytes);
  HostedUri url(serviceUri_.c_str(), "turn");
  // Converts to the private base here, inside a member, where that base is accessible.
  HostedRequestCallback* self = this;
  request_ = std::make_unique<HostedRequest>(*owner_->context_, url.str(), self, *owner_->config_,
                                             true, "POST", bytes, kBedMediaType);
  request_->send();
}

void HostedTurn::Attempt::requestFailed(HostedRequest*, const plat::Exception& error) {
  PLAT_ASSERT(state_ == Reserving);
  vlog.error("Reservation failed: %s", error.str());
  auto* http = dynamic_cast<const http::HttpError*>(&error);
  // HTTP 409 means the cloud has no completion task for the correlation id; every other failure is
  // a general reservation failure.
  fail(http && http->status == 409 ? kNoCompletionTask : kReservationFailed);
}

void HostedTurn::Attempt::requestComplete(HostedRequest*, const plat::SharedArray<>& body,
                                          const char* contentType) {
  PLAT_ASSERT(state_ == Reserving);
  // Any decode or field error in the reply ends the attempt as a reservation failure, not a server
  // failure, so TURN does not rest.
  try {
    // The reservation carries the relay's access token and MAC key.
    BedPtr reply = bedReadSecret(body, contentType);
    readReservation(reply->asMap());
  } catch (plat::Exception& e) {
    vlog.error("TURN reservation failed: %s", e.str());
    fail(kReservationFailed);
  }
}

void HostedTurn::Attempt::readReservation(const BedMap& reply) {
  TurnReservation reservation = readTurnReservation(reply);
  // The token is a credential: only its size is logged.
  vlog.debug("TURN reservation succeeded: token of %d bytes", reservation.accessToken.size);
  accessToken_ = std::move(reservation.accessToken);
  userName_ = std::move(reservation.userName);
  macKey_ = std::move(reservation.macKey);
  bandwidth_ = reservation.bandwidth;
  if (bandwidth_ >= 0) vlog.debug("TURN bandwidth: %lldB/s", static_cast<long long>(bandwidth_));
  // A literal address skips the ResolvingIp state and goes straight to allocation.
  if (reservation.dnsName.isNull()) {
    useServer(reservation.address);
    return;
  }
  PLAT_ASSERT(!resolver_);
  serverName_ = std::move(reservation.dnsName);
  resolver_ = io::getThreadIpResolver();
  vlog.debug("Looking up TURN server at %s", serverName_.c_str());
  state_ = ResolvingIp;
  // Looks up IPv4 only, passing the reserved port so the resolved address carries it.
  resolver_->resolve(this, serverName_.c_str(), reservation.port, AF_INET);
}

void HostedTurn::Attempt::resolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) {
  PLAT_ASSERT(state_ == ResolvingIp);
  resolver_ = nullptr;
  if (addresses.empty()) {
    vlog.info("Could not resolve TURN server name: %s", "no address");
    fail(kAllocationFailed);
    return;
  }
  // Only the first resolved address is tried.
  useServer(addresses.front());
}

void HostedTurn::Attempt::resolveFailed(io::IpResolver*, const plat::Exception& error) {
  PLAT_ASSERT(state_ == ResolvingIp);
  resolver_ = nullptr;
  vlog.info("Could not resolve TURN server name: %s", error.str());
  fail(kAllocationFailed);
}

void HostedTurn::Attempt::useServer(const io::IpInfo& server) {
  server_ = server;
  vlog.debug("Using TURN server at %s", server_.getEndpointText());
  startAllocating();
}

void HostedTurn::Attempt::serverFailed(const char* format, const plat::Exception& e) {
  vlog.error(format, e.str());
  // Starts the 30-minute rest (1800000 ms); during it, HostedTurn::request fails new attempts
  // without contacting the cloud.
  owner_->startServiceDown();
  fail(kAllocationFailed);
}

// Entered from Reserving for a literal address or from ResolvingIp after lookup. Arms the
// retransmit timer with the first interval and the overall timeout.
void HostedTurn::Attempt::startAllocating() {
  PLAT_ASSERT(state_ == Reserving || state_ == ResolvingIp);
  state_ = Allocating;
  try {
    // Detaches any earlier socket before it is replaced.
    if (socket_) socket_->setHandler(nullptr);
    socket_ = UdpDgramPtr(new io::UdpDgram(server_.getFamily(), -1));
    socket_->setHandler(this);
    // Packet info is enabled so dgramReadable can learn the local address each response arrived
    // at.
    socket_->setPktInfo(true);
    buildAllocateRequest();
    sendAllocate();
    resendTimer_.start(retransmit_.start());
    timeoutTimer_.start(hostedTurnMaxTime.getValue());
  } catch (plat::Exception& e) {
    serverFailed("Unable to send Allocate request: %s", e);
  }
}

void HostedTurn::Attempt::buildAllocateRequest() {
  StunMessage m(StunAllocate, StunRequest, transactionId_);
  plat::String software = os::getUserAgent();
  m.add(StunAttribute::integer(StunRequestedTransport, kRequestedTransportUdp));
  m.add(StunAttribute::text(StunSoftware, software.c_str()));
  m.add(StunAttribute::data(StunAccessToken, accessToken_.buf, accessToken_.size));
  m.add(StunAttribute::text(StunUsername, userName_.c_str()));
  m.add(StunAttribute::integrity());
  m.dump(vlog, plat::LogSrc::kVerbose, "Building");
  StunWriter w;
  // The writer computes the integrity attribute with the MAC key from the reservation.
  w.writeMessage(m, macKey_.size, macKey_.buf);
  requestBytes_.assign(w.data(), w.data() + w.length());
}

void HostedTurn::Attempt::sendAllocate() {
  vlog.debug("Sending TURN packet %s --> %s", socket_->getLocalEndpoint(),
             server_.getEndpointText());
  io::Packet piece{int(requestBytes_.size()), requestBytes_.data()};
  socket_->sendTo(io::PacketBufs{1, &piece}, server_);
}

bool HostedTurn::Attempt::timerFired(plat::Timer* timer) {
  if (timer == &resendTimer_) {
    try {
      sendAllocate();
    } catch (plat::Exception& e) {
      serverFailed("Unable to send Allocate request: %s", e);
      return false;
    }
    // Each resend schedules the next one with the interval from backoff(), until the timeout timer
    // ends the attempt.
    resendTimer_.start(retransmit_.backoff());
  } else if (timer == &timeoutTimer_) {
    vlog.debug("TURN timed out after %dms", timeoutTimer_.intervalMs());
    owner_->startServiceDown();
    fail(kAllocationFailed);
  } else if (timer == &completionTimer_) {
    PLAT_ASSERT(state_ == Succeeded || state_ == Failed);
    if (state_ == Succeeded) {
      complete();  // destroys this attempt
    } else {
      // The failure and callback are copied first because reset() destroys this attempt and its
      // members.
      HostedTurnException failure(failure_);
      HostedTurnCallback* callback = callback_;
      owner_->remove(this).reset();
      callback->turnFailed(failure);
    }
  }
  return false;
}

void HostedTurn::Attempt::dgramReadable(io::Dgram*) {
  PLAT_ASSERT(state_ == Allocating);
  try {
    io::PktInfo info;
    io::Packet p = socket_->receiveFrom(nullptr, &info);
    // A zero-length packet with null data is treated as nothing received.
    if (!p.length && !p.data) return;
    if (info) arrival_ = io::IpInfo::fromPktInfo(info, 0);
    // Ignored and refused datagrams both return here; a refusal has already moved the attempt to
    // Failed.
    if (!handleAllocateResponse(p)) return;
  } catch (plat::Exception& e) {
    serverFailed("TURN allocation failed: %s", e);
    return;
  }
  vlog.debug("TURN succeeded");
  state_ = Succeeded;
  resendTimer_.stop();
  timeoutTimer_.stop();
  // Defers complete() to the timer; the handler is detached so no further datagrams reach this
  // attempt.
  completionTimer_.start(0);
  socket_->setHandler(nullptr);
}

bool HostedTurn::Attempt::handleAllocateResponse(io::Packet datagram) {
  const TurnAllocation allocation =
      readAllocateResponse(datagram, rdr::Span{macKey_.size, macKey_.buf}, transactionId_);
  // A refusal fails the attempt without starting the service-down rest, since the server did
  // answer.
  if (allocation.outcome == TurnAllocation::Refused) fail(kAllocationFailed);
  if (allocation.outcome != TurnAllocation::Allocated) return false;
  lifetime_ = allocation.lifetime;
  relayed_ = allocation.relayed;
  mapped_ = allocation.mapped;
  return true;
}

// May run in any state, including before a reservation was sent when the service is down. Stops
// both network timers and schedules the report.
void HostedTurn::Attempt::fail(const char* errorId) {
  state_ = Failed;
  failure_ = HostedTurnException(errorId);
  char text[256] = "";
  plat::strAppendFmt(text, "[%s] %s", failure_.typeName(), failure_.str());
  vlog.debug("TURN failed (%s)", text);
  resendTimer_.stop();
  timeoutTimer_.stop();
  completionTimer_.start(0);
  if (socket_) socket_->setHandler(nullptr);
}

void HostedTurn::Attempt::complete() {
  // Host sockets are bound only now, on success, from the addresses captured at construction.
  std::vector<UdpDgramPtr> hostSockets = bindHostSockets(localAddresses_, vlog);
  io::IpInfo own(socket_->socket, true);
  // Prefers the address the response arrived at, with the socket's own port; without packet info
  // the socket's bound address is used.
  io::IpInfo local(arrival_.getFamily() ? arrival_ : own);
  local.setPort(own.getPort());
  // socket_ is moved into the mux here, which leaves it null for the destructor.
  TurnMuxPtr mux(new TurnMux(std::move(socket_), server_));
  TurnReflexiveList reflexive;
  if (std::any_of(localAddresses_.begin(), localAddresses_.end(),
                  [&](const io::IpInfo& a) { return a.sameAddress(mapped_); })) {
    vlog.debug("Detected no NAT");
  } else {
    reflexive.emplace_back(mux, mapped_);
    vlog.debug("Detected NAT. Local address %s, external address %s", local.getEndpointText(),
               mapped_.getEndpointText());
  }
  TurnDgramPtr relay(new TurnDgram(mux, rdr::Span{accessToken_.size, accessToken_.buf},
                                   userName_.c_str(), rdr::Span{macKey_.size, macKey_.buf},
                                   lifetime_, local, relayed_, bandwidth_));
  relay->setServerName(serverName_.c_str());
  HostedTurnCallback* callback = callback_;
  // After reset() no member may be touched; only the local copies are used.
  owner_->remove(this).reset();  // this is gone now
  callback->turnComplete(hostSockets, reflexive, relay);
}

// --- HostedTurn --------------------------------------------------------------------------------

HostedTurn::HostedTurn(plat::SharedPtr<HostedClientConfig> config,
                       plat::SharedPtr<HostedRequestContext> context)
    : config_(std::move(config)), context_(std::move(context)) {}

// Clears the attempts before stopping the timer; their destructors cancel lookups and detach
// sockets, and no callback is called.
HostedTurn::~HostedTurn() {
  owner_.check("HostedTurn::~HostedTurn");
  attempts_.clear();
  serviceDownTimer_.stop();
}

// A callback with an attempt already in progress gets no second one. When the service is down the
// new attempt fails at once, but the failure is still reported through its completion timer.
void HostedTurn::request(const char* serviceUri, int64_t correlationId, const char* regionName,
                         int64_t bandwidth, HostedTurnCallback* callback) {
  owner_.check("HostedTurn::request");
  for (auto& a : attempts_)
    if (a->callback() == callback) return;
  attempts_.push_back(
      std::make_unique<Attempt>(this, callback, serviceUri, correlationId, regionName, bandwidth));
  Attempt* attempt = attempts_.back().get();
  if (serviceDown()) {
    vlog.debug("Skipping TURN while service down");
    attempt->fail(kReservationFailed);
  } else {
    attempt->sendReservation();
  }
}

// Erasing destroys the attempt, which cancels its lookup and timers, so the callback is never
// called.
void HostedTurn::cancel(HostedTurnCallback* callback) {
  owner_.check("HostedTurn::cancel");
  auto it = std::find_if(attempts_.begin(), attempts_.end(),
                         [&](auto& a) { return a->callback() == callback; });
  if (it != attempts_.end()) attempts_.erase(it);
}

// Asserts the attempt is present; the caller decides when it is destroyed.
std::unique_ptr<HostedTurn::Attempt> HostedTurn::remove(Attempt* attempt) {
  auto it =
      std::find_if(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.get() == attempt; });
  PLAT_ASSERT(it != attempts_.end());
  std::unique_ptr<Attempt> taken = std::move(*it);
  attempts_.erase(it);
  return taken;
}

}  // namespace hosted
