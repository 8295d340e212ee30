/*
 * Finds this host's candidate addresses for direct connections. It looks the STUN server up
 * through discovery, sends each caller's Binding request from a fresh UDP socket, and reports a
 * reflexive address when the mapped address is not a local one, along with host sockets bound to
 * each local address. HostedStun caches the server endpoint and credentials until validityTimer_
 * fires, and keeps one Attempt per callback. Discovery, DNS resolution and the server's answers
 * drive startAll or failAll across all attempts. An Attempt ends through finish, whose zero-delay
 * timer calls complete, which removes the attempt before calling back.
 */
#include <hosted/native/HostedStun.h>

#include <crypto/RandomStream.h>

#include <io/Endpoint.h>
#include <io/LinkInfo.h>
#include <io/UdpDgram.h>

#include <os/UserAgent.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hosted {

// The limit is applied to IPv4 and IPv6 separately, so up to twice this many local addresses are
// used.
plat::IntParameter hostedStunMaxAddrs(
    "_HostedStunMaxAddrs", "Maximum number of addresses of each type to use for direct connections",
    25, true, nullptr, 1, INT_MAX);
plat::IntParameter hostedStunMaxTime("_HostedStunMaxTime", "Maximum time to try STUN for (ms)",
                                     5000, true, nullptr, 1, INT_MAX);
// Attempt uses this value as its first resend interval and doubles it on each resend.
plat::IntParameter hostedStunRetransmitTime("_HostedStunRetransmitTime",
                                            "Initial STUN retransmit time (s)", 500, true, nullptr,
                                            1, INT_MAX);

namespace {

plat::LogSrc vlog("HostedStun");

const char* const kService = "stun";

}  // namespace

// Addresses past the limit for their family are skipped in the order getLocalAddresses returns
// them. A failure to enumerate gives an empty list rather than a partial one.
std::vector<io::IpInfo> collectLocalAddresses() {
  std::vector<io::IpInfo> result;
  try {
    io::IpInfoList all = io::getLocalAddresses(0);
    int v4 = 0, v6 = 0;
    for (io::IpInfo& a : all.addresses) {
      int& count = a.getFamily() == AF_INET6 ? v6 : v4;
      if (count >= hostedStunMaxAddrs.getValue()) {
        vlog.debug("Skipping address %s", a.getHostText());
        continue;
      }
      ++count;
      result.push_back(std::move(a));
    }
  } catch (plat::Exception& e) {
    vlog.info("Could not enumerate local addresses: %s", e.str());
    result.clear();
  }
  return result;
}

std::vector<UdpDgramPtr> bindHostSockets(const std::vector<io::IpInfo>& addresses,
                                         plat::LogSrc& log) {
  std::vector<UdpDgramPtr> sockets;
  for (const io::IpInfo& a : addresses) {
    try {
      io::IpInfo bindTo(a);
      // Port 0 lets the system choose a port for each host candidate. An address that fails to
      // bind is left out, so the result may be shorter than the input.
      bindTo.setPort(0);
      sockets.push_back(UdpDgramPtr(new io::UdpDgram(bindTo)));
    } catch (plat::Exception& e) {
      log.info("Could not bind for host candidate: %s", e.str());
    }
  }
  return sockets;
}

// One detection for one callback: waiting, sending, finishing, completed.
class HostedStun::Attempt : private io::DgramHandler, private plat::Timer::Callback {
 public:
  Attempt(HostedStunCallback* callback, HostedStun* owner)
      : callback_(callback), owner_(owner), interval_(hostedStunRetransmitTime.getValue()) {
    crypto::RandomStream random;
    random.readBytes(transactionId_, sizeof(transactionId_));
    localAddresses_ = collectLocalAddresses();
  }
  ~Attempt() override {
    // complete hands socket_ to the callback in the reflexive list, so the handler is detached to
    // keep the socket from calling into a destroyed attempt.
    if (socket_) socket_->setHandler(nullptr);
  }

  HostedStunCallback* callback() const { return callback_; }
  // The states follow from the members: finishing while the completion timer runs, waiting before
  // start creates a socket, and sending otherwise.
  bool finishing() const { return completionTimer_.isRunning(); }
  bool waiting() const { return !socket_ && !finishing(); }

  void start(const char* endpoint, const char* userName, const plat::SecureString& password);
  void finish();

 private:
  void dgramReadable(io::Dgram* from) override;
  bool timerFired(plat::Timer* timer) override;
  void buildBindingRequest(const char* userName, const plat::SecureString& password);
  void send();
  // Any failure that points at the server.
  void failed(const char* format, const plat::Exception& e);
  void processPacket(io::Packet datagram);
  void gotMappedAddress(const io::IpInfo& address);
  void complete();

  HostedStunCallback* callback_;
  HostedStun* owner_;
  UdpDgramPtr socket_;
  io::IpInfo arrivalAddress_;
  int interval_;
  plat::Timer resendTimer_{this};
  plat::Timer timeoutTimer_{this};
  plat::Timer completionTimer_{this};
  io::IpInfo server_;
  uint8_t transactionId_[kStunTransactionIdSize];
  std::vector<uint8_t> request_;
  std::vector<io::IpInfo> localAddresses_;
  std::unique_ptr<io::IpInfo> externalAddress_;
};

void HostedStun::Attempt::failed(const char* format, const plat::Exception& e) {
  vlog.error(format, e.str());
  // A server-side failure puts the whole service down through the owner, not only this attempt.
  owner_->startServiceDown();
  finish();
}

void HostedStun::Attempt::start(const char* endpoint, const char* userName,
                                const plat::SecureString& password) {
  try {
    plat::String host;
    int port = 0;
    io::parseEndpoint(endpoint, &host, &port, -1, 0);
    server_ = io::IpInfo::fromNumericText(host.c_str(), port);
  } catch (plat::Exception& e) {
    failed("Unable to send Binding request: %s", e);
    return;
  }
  try {
    // A fresh socket is made for each attempt, in the server's family. Packet info is turned on so
    // that dgramReadable learns the local address the answer arrived on.
    socket_ = UdpDgramPtr(new io::UdpDgram(server_.getFamily(), -1));
    socket_->setHandler(this);
    socket_->setPktInfo(true);
    buildBindingRequest(userName, password);
    send();
    resendTimer_.start(interval_);
    // Two clocks run: resends at a growing interval, and an overall limit after which the attempt
    // finishes without an external address.
    timeoutTimer_.start(hostedStunMaxTime.getValue());
  } catch (plat::Exception& e) {
    failed("Unable to send Binding request: %s", e);
  }
}

void HostedStun::Attempt::buildBindingRequest(const char* userName,
                                              const plat::SecureString& password) {
  StunMessage m(StunBinding, StunRequest, transactionId_);
  plat::String software = os::getUserAgent();
  m.add(StunAttribute::text(StunUsername, userName));
  m.add(StunAttribute::text(StunSoftware, software.c_str()));
  m.add(StunAttribute::integrity());
  m.dump(vlog, plat::LogSrc::kVerbose, "Building");
  StunWriter w;
  // The password keys the integrity attribute added above.
  w.writeMessage(m, password.length(), reinterpret_cast<const uint8_t*>(password.c_str()));
  request_.assign(w.data(), w.data() + w.length());
}

void HostedStun::Attempt::send() {
  vlog.debug("Sending STUN packet --> %s", server_.getEndpointText());
  io::Packet piece{int(request_.size()), request_.data()};
  socket_->sendTo(io::PacketBufs{1, &piece}, server_);
}

bool HostedStun::Attempt::timerFired(plat::Timer* timer) {
  if (timer == &resendTimer_) {
    // The cap at INT_MAX keeps the doubling from overflowing. With the defaults, the request goes
    // out at 0, 500, 1500 and 3500 ms, and the next resend at 7500 comes after the 5000 ms limit.
    interval_ = interval_ > INT_MAX / 2 ? INT_MAX : interval_ * 2;
    try {
      send();
    } catch (plat::Exception& e) {
      failed("Unable to send Binding request: %s", e);
      return false;
    }
    resendTimer_.start(interval_);
  } else if (timer == &timeoutTimer_) {
    vlog.debug("STUN timed out after %dms", timeoutTimer_.intervalMs());
    owner_->startServiceDown();
    finish();
  } else if (timer == &completionTimer_) {
    complete();  // destroys this attempt
  }
  return false;
}

void HostedStun::Attempt::dgramReadable(io::Dgram*) {
  try {
    io::PktInfo info;
    io::Packet p = socket_->receiveFrom(nullptr, &info);
    // An empty read is ignored, and the attempt keeps waiting.
    if (!p.length) return;
    // Without packet info, arrivalAddress_ keeps no family, and complete falls back to the
    // socket's own address.
    if (info) arrivalAddress_ = io::IpInfo::fromPktInfo(info, 0);
    processPacket(p);
  } catch (plat::Exception& e) {
    failed("STUN failed: %s", e);
  }
}

void HostedStun::Attempt::processPacket(io::Packet datagram) {
  // An answer that readBindingResponse classes as neither Mapped nor Refused is ignored; resends
  // go on until the timeout.
  const StunBindingAnswer answer = readBindingResponse(datagram, owner_->password_, transactionId_);
  if (answer.outcome == StunBindingAnswer::Mapped) {
    gotMappedAddress(answer.mapped);
  } else if (answer.outcome == StunBindingAnswer::Refused) {
    // A refusal drops the cached credentials, tells discovery to forget the service, and finishes
    // every attempt, not only this one.
    HostedStun* owner = owner_;
    owner->invalidate();
    owner->failAll();
  }
}

void HostedStun::Attempt::gotMappedAddress(const io::IpInfo& address) {
  // A mapped address equal to one of ours means there is no NAT between this host and the server;
  // only a different one is kept as the external address.
  bool local = std::any_of(localAddresses_.begin(), localAddresses_.end(),
                           [&](const io::IpInfo& a) { return a.sameAddress(address); });
  if (!local) externalAddress_ = std::make_unique<io::IpInfo>(address);
  finish();
}

void HostedStun::Attempt::finish() {
  resendTimer_.stop();
  timeoutTimer_.stop();
  // Completion is deferred to a zero-delay timer so that complete, which destroys this attempt,
  // never runs inside a caller still using it, such as failAll's loop or dgramReadable.
  completionTimer_.start(0);
  if (socket_) socket_->setHandler(nullptr);
}

void HostedStun::Attempt::complete() {
  ReflexiveList reflexive;
  if (socket_ && externalAddress_) {
    // The reflexive candidate reuses the Binding socket, because the NAT mapping belongs to that
    // socket's port.
    reflexive.emplace_back(socket_, *externalAddress_);
    io::IpInfo own(socket_->socket, true);
    // For the log only: the local address the request left from is the arrival address when packet
    // info gave one, otherwise the socket's own, in either case with the socket's port.
    io::IpInfo sent(arrivalAddress_.getFamily() ? arrivalAddress_ : own);
    sent.setPort(own.getPort());
    vlog.debug("STUN packet was sent on address: %s", sent.getEndpointText());
    vlog.debug("Detected NAT. External address is %s", externalAddress_->getHostText());
  } else {
    vlog.debug("Detected no NAT");
  }
  socket_ = UdpDgramPtr();
  std::vector<UdpDgramPtr> hostSockets = bindHostSockets(localAddresses_, vlog);
  // The callback and owner are copied out first because remove deletes this attempt, after which
  // its members can't be read.
  HostedStunCallback* callback = callback_;
  HostedStun* owner = owner_;
  owner->remove(this);  // this is gone now
  callback->stunComplete(hostSockets, reflexive);
}

// --- HostedStun --------------------------------------------------------------------------------

StunServiceData readStunServiceData(const BedMap& result) {
  StunServiceData data;
  // The whole path is required; any missing key or wrong type throws, and serviceFound treats that
  // as bad service data.
  const BedMap& params = result.get("dsy/status").asMap().get("stn/stun-params").asMap();
  const int64_t validFor = params.get("any/valid-for-secs").asInt().value;
  data.userName = params.get("stn/att-username").asString().c_str();
  data.password.assign(params.get("stn/password").asString().c_str());
  const int64_t port = params.get("any/port").asInt().value;
  if (port < 0 || port > 65535) throw plat::Exception("Invalid any/port");
  data.port = static_cast<int>(port);
  // A DNS name takes precedence over an address. An address must be 4 or 16 bytes, an IPv4 or IPv6
  // address.
  if (BedValue* name = params.getOptional("any/dns-name")) {
    data.dnsName = name->asString().c_str();
  } else {
    const BedOpaque& address = params.get("any/ip-address").asOpaque();
    if (address.bytes.size != 4 && address.bytes.size != 16)
      throw plat::Exception("Invalid any/ip-address");
    data.address = io::IpInfo(rdr::Span{address.bytes.size, address.bytes.buf}, data.port);
  }
  // Validity is given in seconds, so for example 600 becomes 600000 ms for validityTimer_.
  data.validForMs = plat::secondsToMs(validFor);
  return data;
}

StunBindingAnswer readBindingResponse(io::Packet datagram, const plat::SecureString& password,
                                      const uint8_t (&transactionId)[kStunTransactionIdSize]) {
  StunBindingAnswer answer;
  StunMessage m = parseStunAnswer(
      datagram.length, datagram.data, password.length(),
      password.c_str() ? reinterpret_cast<const uint8_t*>(password.c_str()) : nullptr, StunBinding,
      transactionId, vlog, "STUN");
  if (!m.valid) return answer;
  if (m.clazz == StunSuccessResponse) {
    // A success counts only with both an XOR-mapped address and message integrity; matchAttributes
    // fills bound for each attribute it finds.
    StunAttrSpec specs[] = {{StunXorMappedAddress}, {StunMessageIntegrity}};
    if (!m.matchAttributes(specs)) {
      vlog.debug("Invalid Binding success response");
      return answer;
    }
    answer.outcome = StunBindingAnswer::Mapped;
    answer.mapped = specs[0].bound->toIpInfo();
  } else if (m.clazz == StunErrorResponse) {
    // An error response counts as a refusal only when checkErrorResponse accepts it; otherwise it
    // is ignored like an invalid message.
    if (m.checkErrorResponse(vlog)) answer.outcome = StunBindingAnswer::Refused;
  } else {
    vlog.verbose("Received unexpected message class");
  }
  return answer;
}

HostedStun::HostedStun(plat::SharedPtr<HostedDiscovery> discovery)
    : discovery_(std::move(discovery)) {}

HostedStun::~HostedStun() {
  // Discovery and DNS callbacks are cancelled first, then the attempts are destroyed, each
  // detaching from its socket.
  cancelPending();
  attempts_.clear();
}

void HostedStun::cancelPending() {
  if (lookupPending_) discovery_->cancelLookup(kService, this);
  lookupPending_ = false;
  if (resolver_) resolver_->cancel(this);
  resolver_ = nullptr;
}

void HostedStun::request(HostedStunCallback* callback) {
  for (auto& a : attempts_)
    if (a->callback() == callback) return;
  attempts_.push_back(std::make_unique<Attempt>(callback, this));
  Attempt* attempt = attempts_.back().get();
  // While a lookup is pending, the new attempt waits; readServiceData or resolved starts it
  // through startAll.
  if (lookupPending_) return;
  // While serviceDownTimer_ runs, the attempt finishes at once, so the callback still gets host
  // sockets, but no reflexive address.
  if (serviceDownTimer_.isRunning()) {
    vlog.debug("Skipping STUN while service down");
    attempt->finish();
  } else if (!serverEndpoint_.isNull()) {
    attempt->start(serverEndpoint_.c_str(), userName_.c_str(), password_);
  } else if (!resolver_) {
    lookupPending_ = true;
    discovery_->lookup(kService, this);
  }
}

void HostedStun::cancel(HostedStunCallback* callback) {
  auto it = std::find_if(attempts_.begin(), attempts_.end(),
                         [&](auto& a) { return a->callback() == callback; });
  if (it == attempts_.end()) return;
  attempts_.erase(it);
  // Cancelling the last attempt also cancels the lookup or resolution, which no attempt waits for
  // any more.
  if (attempts_.empty()) cancelPending();
}

void HostedStun::remove(Attempt* attempt) {
  auto it =
      std::find_if(attempts_.begin(), attempts_.end(), [&](auto& a) { return a.get() == attempt; });
  if (it != attempts_.end()) attempts_.erase(it);
}

void HostedStun::serviceFound(const char*, const char* uri, const BedMap& result) {
  lookupPending_ = false;
  try {
    readServiceData(result);
  } catch (plat::Exception& e) {
    vlog.error("Invalid STUN service data: %s", e.str());
    // Bad data blacklists that service address and fails every attempt.
    discovery_->blacklist(uri);
    invalidate();
    failAll();
  }
}

void HostedStun::readServiceData(const BedMap& result) {
  StunServiceData data = readStunServiceData(result);
  // The credentials are kept on the owner, so later attempts reuse them until validityTimer_ fires
  // or a refusal invalidates them.
  if (!(userName_ == data.userName)) userName_ = std::move(data.userName);
  if (plat::strCmpNullSafe(password_.c_str(), data.password.c_str()) != 0)
    password_ = std::move(data.password);
  if (!data.dnsName.isNull()) {
    // Only one resolution runs at a time: a lookup starts only when no resolver is in flight, or
    // after invalidate has cancelled it.
    PLAT_ASSERT(!resolver_);
    resolver_ = io::getThreadIpResolver();
    vlog.debug("Looking up STUN server at %s", data.dnsName.c_str());
    // Only IPv4 is asked for, and resolved uses the first address.
    resolver_->resolve(this, data.dnsName.c_str(), data.port, AF_INET);
  } else {
    serverEndpoint_ = data.address.getEndpointText();
    vlog.debug("Using STUN server at %s", serverEndpoint_.c_str());
  }
  validityTimer_.start(data.validForMs);
  // With a DNS name, the endpoint is still null here, and resolved starts the attempts instead.
  if (!serverEndpoint_.isNull()) startAll();
}

void HostedStun::lookupFailed(const char*, const HostedException& error) {
  lookupPending_ = false;
  vlog.error("Could not find STUN service: %s", error.str());
  failAll();
}

void HostedStun::resolved(io::IpResolver*, const std::vector<io::IpInfo>& addresses) {
  resolver_ = nullptr;
  // An empty answer is handled as a failed resolution.
  if (addresses.empty()) {
    resolveFailed(nullptr, plat::Exception("no address"));
    return;
  }
  serverEndpoint_ = addresses.front().getEndpointText();
  vlog.debug("Using STUN server at %s", serverEndpoint_.c_str());
  startAll();
}

void HostedStun::resolveFailed(io::IpResolver*, const plat::Exception& error) {
  resolver_ = nullptr;
  vlog.info("Could not resolve STUN server name: %s", error.str());
  invalidate();
  failAll();
}

void HostedStun::resolveDone(io::IpResolver*) {
  resolver_ = nullptr;
}

bool HostedStun::timerFired(plat::Timer* timer) {
  // Expiry during a pending lookup is ignored, since that lookup brings fresh details. Otherwise
  // the cache is dropped, and it is looked up again only if any attempt exists.
  if (timer == &validityTimer_ && !lookupPending_) {
    vlog.debug("Cached STUN details have expired");
    invalidate();
    if (!attempts_.empty()) {
      lookupPending_ = true;
      discovery_->lookup(kService, this);
    }
  }
  return false;
}

void HostedStun::invalidate() {
  validityTimer_.stop();
  serverEndpoint_ = plat::String();
  password_ = plat::SecureString();
  userName_ = plat::String();
  if (resolver_) resolver_->cancel(this);
  resolver_ = nullptr;
  // Discovery is told to forget the service too, so the next lookup fetches it afresh.
  discovery_->invalidateService(kService);
}

void HostedStun::failAll() {
  for (auto& a : attempts_)
    if (!a->finishing()) a->finish();
}

void HostedStun::startAll() {
  // Only attempts not yet started are started; running ones keep their socket and timers.
  for (auto& a : attempts_)
    if (a->waiting()) a->start(serverEndpoint_.c_str(), userName_.c_str(), password_);
}

}  // namespace hosted
