/*
 * Builds one cloud connection in steps driven by its connector. startOffer gathers candidates and
 * peerToPeerAnswer starts the connectivity checks. A successful check starts an SCTP connector,
 * while dataRelayAnswer starts a relay connector in its place. Whichever connector reports
 * connected becomes the inner connection behind the stream wrappers. Failures and fallbacks go
 * back through HostedIoCallback, which is cleared before each final report so an attempt ends
 * once. Shutdown lets a last audit event finish before completeShutdown deletes the object. A
 * process-wide registry hands each live acceptor/initiator name pair the smallest free connection
 * number.
 */
#include <hosted/native/HostedIo.h>

#include <hosted/HostedClientConfig.h>
#include <hosted/HostedConnType.h>
#include <hosted/native/ConnectivityLabels.h>
#include <hosted/native/DataRelayConnector.h>
#include <hosted/native/HostedIoAnswer.h>

#include <crypto/Hmac.h>
#include <crypto/RandomStream.h>

#include <io/DgramSwitch.h>
#include <io/Endpoint.h>
#include <io/IpInfo.h>
#include <io/SctpConnector.h>
#include <io/SctpIo.h>

#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hosted {

// Defaults to 10 seconds and accepts 0 up to INT_MAX. It is read each time checks succeed on the
// accepting side, when the SCTP timer is armed.
plat::IntParameter hostedSctpTimeoutSecs("_HostedSctpTimeoutSecs", "", 10, true, nullptr, 0,
                                         INT_MAX);

const char* const kErrP2PNoAddresses = "P2PNoAddresses";
const char* const kErrP2PNoConnectivity = "P2PNoConnectivity";
const char* const kErrP2PNoRelayRequest = "P2PNoRelayRequest";

namespace {

plat::LogSrc vlog("HostedIo");

// Any error id other than the three above gets a null detail.
const char* detailOf(const char* errorId) {
  if (std::strcmp(errorId, kErrP2PNoAddresses) == 0) return "The machine has no IP addresses";
  if (std::strcmp(errorId, kErrP2PNoConnectivity) == 0)
    return "Connectivity could not be established";
  if (std::strcmp(errorId, kErrP2PNoRelayRequest) == 0) return "Did not receive a relay request";
  return nullptr;
}

// The application refused the connection: its message is the detail, its type the cause.
class AppDataException : public HostedException {
 public:
  // The proxy error carries the refusing exception's type name, so the owner can tell which
  // refusal it was.
  explicit AppDataException(const plat::Exception& cause) noexcept
      : HostedException(kStageApplication, kErrAppData, cause.str()) {
    setProxyError(cause.typeName());
  }
};

// Two null names count as equal, and a null name never equals a non-null one; otherwise the bytes
// are compared.
bool sameName(const plat::String& a, const plat::String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

// One live, named cloud connection between two ends. Both ends of a connection draw the same
// number, so the names they show agree.
struct NumberRecord {
  plat::String acceptorName;
  plat::String initiatorName;
  // Positive, and unique among the live records with the same acceptor and initiator names.
  int number;

  bool is(const plat::String& acceptor, const plat::String& initiator, int n) const {
    return number == n && sameName(acceptorName, acceptor) && sameName(initiatorName, initiator);
  }
};

// Owner thread only, like every cloud connection.
std::vector<NumberRecord>& connectionNumbers() {
  // A function-local static, built on first use and shared by every HostedIo in the process.
  static std::vector<NumberRecord> records;
  return records;
}

std::vector<NumberRecord>::iterator findNumber(const plat::String& acceptor,
                                               const plat::String& initiator, int n) {
  std::vector<NumberRecord>& records = connectionNumbers();
  return std::find_if(records.begin(), records.end(),
                      [&](const NumberRecord& r) { return r.is(acceptor, initiator, n); });
}

// Takes the smallest number not in use for this pair and records it. With 1 and 3 held, it returns
// 2; with none held, it returns 1.
int drawNumber(const plat::String& acceptor, const plat::String& initiator) {
  int n = 1;
  while (findNumber(acceptor, initiator, n) != connectionNumbers().end())
    ++n;
  connectionNumbers().push_back({acceptor, initiator, n});
  return n;
}

void copyBytes(plat::MBuf<unsigned char>& to, rdr::Span from) {
  to.assign(from.length, from.data);
}

}  // namespace

// The stage is always peer-to-peer; the detail comes from detailOf, so it is null for other ids.
HostedIoException::HostedIoException(const char* errorId) noexcept
    : HostedException(kStagePeerToPeer, errorId, detailOf(errorId)) {}

// A numeric address wins over the principal; an address that fails to parse is escaped and
// bracketed as it stands. For example, no address, principal "x" and number 2 give
// "[kivcloud:x]:2", and number 0 gives "[kivcloud:x]".
plat::String formatHostedName(const char* principal, const char* address, int number) {
  plat::DString text;
  if (address) {
    try {
      io::IpInfo info = io::IpInfo::fromNumericText(address, 0);
      text.append(io::bracketHost(info.getHostText()).c_str());
    } catch (const plat::Exception&) {
      text.appendFmt("[%s]", io::uriEscape(address).c_str());
    }
  } else {
    text.appendFmt("[kivcloud:%s]", io::uriEscape(principal ? principal : "").c_str());
  }
  if (number > 0) text.appendFmt(":%d", number);
  return text.takeString();
}

// --- HostedIo ----------------------------------------------------------------------------------

HostedIo::HostedIo(plat::SharedPtr<HostedClientConfig> clientConfig, HostedIoCallback* callback,
                   HostedOfferCallback* offerCallback,
                   plat::SharedPtr<HostedRequestContext> requestContext,
                   plat::SharedPtr<HostedDiscovery> discovery,
                   plat::SharedPtr<OfferManager> offerManager, bool accepting,
                   const char* ownPrincipal, const char* ownAddress, int typesFolded, int types)
    : clientConfig_(clientConfig),
      callback_(callback),
      offerCallback_(offerCallback),
      offerManager_(std::move(offerManager)),
      accepting_(accepting),
      typesFolded_(typesFolded),
      types_(types),
      ownPrincipal_(ownPrincipal),
      ownAddress_(ownAddress && *ownAddress ? ownAddress : nullptr),
      description_(new HostedPathDescription),
      auditRequest_(makeHostedAuditRequest(std::move(clientConfig), this, std::move(requestContext),
                                           std::move(discovery))) {
  in = &inWrapper_;
  // The owner's streams are the wrappers, so they stay valid while inner connections come and go.
  out = &outWrapper_;
  addProperty("requiresEnc");
  addProperty("requiresKeepAlive");
  localSecret_.resize(kSharedSecretLength);
  // This side's secret is fresh random bytes for each connection; the session secret is built from
  // it later.
  crypto::RandomStream().readBytes(localSecret_.buf, localSecret_.size);
  // The accepting side controls the checks. Peer-to-peer use follows the kConnPeerToPeer bit of
  // the allowed types.
  iceDgram_ = plat::SharedPtr<IceDgram>(
      new IceDgram(accepting_ ? IceDgram::ICE_CONTROLLER : IceDgram::ICE_CONTROLLED, nullptr,
                   (types_ & kConnPeerToPeer) != 0, this));
}

// Timers stop before anything they touch is released, so none can fire into a half-destroyed
// object. The inner connection is dropped without a report, because no handler may hear from it
// after this.
HostedIo::~HostedIo() {
  owner_.check("HostedIo");
  releaseNumber();
  relayRequestTimer_.stop();
  sctpTimer_.stop();
  shutdownTimer_.stop();
  auditTimer_.stop();
  auditRequest_.reset();
  connector_.reset();
  releasePeerToPeer();
  dropInner();
  if (offerCallback_) offerCallback_->offerRemoved(this);
}

const char* HostedIo::stateName(State state) {
  switch (state) {
    case Created:
      return "Created";
    case Offering:
      return "Offering";
    case Checking:
      return "Checking";
    case SctpConnecting:
      return "SctpConnecting";
    case RelayConnecting:
      return "RelayConnecting";
    case Connected:
      return "Connected";
    case Closed:
      return "Closed";
  }
  return "Unknown";
}

// The key is built the same way as in setNames, so this must run before the names change; setNames
// calls it first for that reason. A value of -1 means no number is held.
void HostedIo::releaseNumber() {
  if (connectionNumber_ < 0) return;
  const plat::String& acceptor = accepting_ ? localName_ : peerAddressName_;
  const plat::String& initiator = accepting_ ? peerAddressName_ : localName_;
  auto record = findNumber(acceptor, initiator, connectionNumber_);
  if (record != connectionNumbers().end()) connectionNumbers().erase(record);
  connectionNumber_ = -1;
}

void HostedIo::setNames(const char* target, const char* targetAddress) {
  releaseNumber();
  target_ = target;
  targetAddress_ = targetAddress;
  localName_ = formatHostedName(ownPrincipal_.c_str(), ownAddress_.c_str(), 0);
  peerAddressName_ = formatHostedName(target_.c_str(), targetAddress_.c_str(), 0);
  const plat::String& acceptor = accepting_ ? localName_ : peerAddressName_;
  const plat::String& initiator = accepting_ ? peerAddressName_ : localName_;
  // The number always marks the acceptor's name: it goes onto this side's endpoint when accepting
  // and onto the peer's name when initiating.
  connectionNumber_ = drawNumber(acceptor, initiator);
  if (accepting_) {
    localEndpoint_ =
        formatHostedName(ownPrincipal_.c_str(), ownAddress_.c_str(), connectionNumber_);
    peerName_ = peerAddressName_;
  } else {
    localEndpoint_ = localName_;
    peerName_ = formatHostedName(target_.c_str(), targetAddress_.c_str(), connectionNumber_);
  }
  iceDgram_->setPeerNames(peerName_.c_str(), peerAddressName_.c_str());
}

// When no offer can be made, the report comes at once with no candidates and the state stays
// unchanged.
void HostedIo::startOffer() {
  if (!offerManager_->canOffer()) {
    if (callback_) callback_->candidatesReady(this, false);
    return;
  }
  state_ = Offering;
  // The previous offer is released before a new one is created.
  directOffer_.reset();
  directOffer_ = offerManager_->createOffer(this, types_);
}

void HostedIo::offerReady(const std::vector<IceCandidate>& records) {
  // An empty gathering ends the attempt, because there would be nothing to offer.
  if (records.empty()) {
    reportFailure(HostedIoException(kErrP2PNoAddresses));
    return;
  }
  peerAddresses_ = plat::SharedPtr<BedSeq>(new BedSeq);
  for (const IceCandidate& record : records) {
    BedPtr map(new BedMap);
    // Only the initiating side marks its candidates transient.
    if (!accepting_) map->asMap().set("rns/transient", BedPtr(new BedBool(true)));
    record.write(map->asMap());
    peerAddresses_->add(std::move(map));
  }
  if (callback_) callback_->candidatesReady(this, true);
}

void HostedIo::peerToPeerAnswer(const BedMap& offer, rdr::Span peerApplicationData) {
  // Everything is read before anything changes, so a bad answer leaves the connection as it was.
  PeerToPeerAnswer answer = readPeerToPeerAnswer(offer);
  if (answer.dropped)
    vlog.debug("Ignoring %d remote candidates beyond the first %d", answer.dropped,
               kMaxRemoteCandidates);
  // The state checks come after the answer is read, so a throw from either leaves everything
  // unchanged.
  if (state_ == Connected || state_ == Closed || state_ == RelayConnecting)
    throw plat::ExceptionFmt("Peer-to-peer answer in state %s", stateName(state_));
  if (!directOffer_)
    throw plat::ExceptionFmt("Peer-to-peer answer without an offer (state %s)", stateName(state_));
  copyBytes(peerApplicationData_, peerApplicationData);
  peerSecret_ = std::move(answer.secret);
  const plat::SecretBytes& initiator = accepting_ ? peerSecret_ : localSecret_;
  const plat::SecretBytes& acceptor = accepting_ ? localSecret_ : peerSecret_;
  // The initiator's secret comes first and the acceptor's follows, so both ends build the same
  // bytes. With two 16-byte secrets, bytes 0 to 15 are the initiator's.
  sessionSecret_.resize(initiator.size + acceptor.size);
  std::copy_n(initiator.buf, initiator.size, sessionSecret_.buf);
  std::copy_n(acceptor.buf, acceptor.size, sessionSecret_.buf + initiator.size);
  std::vector<IceSenderPtr> senders;
  std::vector<IceRemotePtr> remotes;
  // The offer pairs the peer's candidates with its own, filling the senders and remotes that the
  // checks run over.
  directOffer_->answer(answer.candidates, senders, remotes);
  state_ = Checking;
  iceDgram_->start(senders, remotes, localSecret_, peerSecret_);
}

void HostedIo::iceSucceeded() {
  const char* peer = iceDgram_->getPairPeerText();
  const char* via = iceDgram_->getPairViaText();
  const char* to = iceDgram_->getPairToText();
  if (via && to)
    vlog.debug("ICE succeeded, creating new SCTP connection to %s (via %s to %s)", peer, via, to);
  else
    vlog.debug("ICE succeeded, creating new SCTP connection to %s", peer);
  // The association runs over the datagram switch that the checks chose, with the same port at
  // both ends.
  auto sctp = std::make_unique<io::SctpConnector>(plat::SharedPtr<io::DgramSwitch>(iceDgram_),
                                                  kSctpPort, kSctpPort);
  if (IceSender* sender = iceDgram_->getActiveSender())
    sctp->getIo()->pmtuProbing = sender->pathMtuProbing();
  connector_ = std::move(sctp);
  state_ = SctpConnecting;
  connector_->start(this);
  // Only the accepting side bounds the SCTP handshake; when the time runs out, timerFired asks for
  // the relay.
  if (accepting_) {
    sctpTimer_.start(plat::secondsToMs(hostedSctpTimeoutSecs.getInt()));
  }
}

void HostedIo::iceFailed(const plat::Exception& e) {
  vlog.debug("ICE failed: %s", e.str());
  peerToPeerFailed();
}

void HostedIo::peerToPeerFailed() {
  if (accepting_) {
    if (callback_) callback_->relayNeeded(this);
  } else {
    // The initiating side does not ask for the relay itself; if no relay answer arrives in time,
    // relayRequestTimer_ ends the attempt.
    relayRequestTimer_.start(kRelayRequestWaitMs);
  }
}

void HostedIo::connected(io::IoConnector*, io::Io* io) {
  // dataRelayAnswer releases the direct offer before it starts the relay connector, so a present
  // offer means this is the SCTP connector.
  if (directOffer_) {
    sctpTimer_.stop();
    const char* via = iceDgram_->getPairViaText();
    const char* to = iceDgram_->getPairToText();
    if (via && to) {
      // pathType_ is 1 for a direct pair, 2 when the pair runs via a relay, and 4 for the data
      // relay; it becomes the audit event's method.
      pathType_ = 2;
      description_->to = to;
      description_->via = via;
      if (IceSender* sender = iceDgram_->getActiveSender())
        copyBytes(relaySessionId_, sender->getRelayBuffer());
    } else {
      pathType_ = 1;
      description_->to = iceDgram_->getPairPeerText();
    }
    vlog.debug("SCTP connection succeeded");
  } else {
    pathType_ = 4;
    if (description_->via.isNull()) description_->via = io->getPeerAddress();
    vlog.debug("Data-Relay connection succeeded via %s", description_->via.c_str());
    // The relay ends its connection when the viewer leaves and when it goes away itself: an
    // end that is the relay's, not necessarily the viewer's leaving.
    inWrapper_.setEndCause(kRelayClosedType, kRelayClosedText);
  }
  // Reporting is a connector's last action, so it may go now.
  connector_.reset();
  // Any earlier inner connection is dropped before the new one takes its place behind the
  // wrappers.
  dropInner();
  innerIo_ = io;
  // Readability is asked for only when the owner has a handler that wants it.
  innerIo_->setHandler(this, handler_ && wantReadable_);
  inWrapper_.setUnderlying(io->getInStream());
  outWrapper_.setUnderlying(io->getOutStream() ? io->getOutStream() : &nullOut_);
  state_ = Connected;
  if (offerCallback_) {
    try {
      offerCallback_->offerAnswered(this, this,
                                    rdr::Span{peerApplicationData_.size, peerApplicationData_.buf});
    } catch (const plat::Exception& e) {
      // Without the peer's keys the connection must not be used at all.
      vlog.debug("The peer's application data was refused: %s", e.str());
      // The attempt fails, but the inner connection stays in place until the object is shut down
      // or destroyed.
      reportFailure(HostedException(kStageApplication, kErrPeerAppData));
      return;
    }
  }
  // The callback is cleared first, so the callee may take over or delete the connection and
  // nothing more reaches it.
  HostedIoCallback* cb = callback_;
  callback_ = nullptr;
  if (cb) cb->ioConnected(this);
}

void HostedIo::connectFailed(io::IoConnector*, plat::Exception& error) {
  // The direct offer tells the SCTP attempt apart from the relay attempt; a failed relay is final,
  // while a failed SCTP attempt falls back to the relay.
  bool sctp = bool(directOffer_);
  vlog.debug("%s connection failed: %s", sctp ? "SCTP" : "Data-Relay", error.str());
  connector_.reset();
  if (!sctp) {
    reportFailure(HostedIoException(kErrP2PNoConnectivity));
    return;
  }
  sctpTimer_.stop();
  peerToPeerFailed();
}

void HostedIo::dataRelayAnswer(const BedMap& address, rdr::Span peerApplicationData) {
  DataRelayAnswer answer = readDataRelayAnswer(address);
  // The answer is read before this check, so a malformed address throws before the state is
  // tested.
  if (innerIo_ || state_ == Closed)
    throw plat::ExceptionFmt("Data-relay answer in state %s", stateName(state_));
  copyBytes(peerApplicationData_, peerApplicationData);
  description_->via = answer.host;
  // A session secret built from the peer-to-peer answer is kept; only without one does the relay's
  // secret become the session secret.
  if (sessionSecret_.size == 0) sessionSecret_ = answer.sharedSecret;
  relaySessionId_ = answer.sessionId;
  vlog.debug("Opening Data-Relay connection via %s (%s)",
             io::formatEndpoint(answer.host.c_str(), answer.port, -1, 0).c_str(),
             plat::hexEncode(answer.sessionId).c_str());
  // The offer manager builds the TCP connector to the relay host. The data-relay connector wraps
  // it with the session id and secret.
  std::unique_ptr<io::IoConnector> tcp = offerManager_->createRelayConnector(
      answer.host.c_str(), answer.port, rdr::Span{answer.sessionId.size, answer.sessionId.buf});
  auto relay =
      std::make_unique<DataRelayConnector>(std::move(tcp), answer.sessionId, answer.sharedSecret);
  relay->setPeerJoinTimeout(kPeerJoinTimeoutMs);
  releasePeerToPeer();
  // A relay answer is what relayRequestTimer_ waits for, so that wait ends here.
  relayRequestTimer_.stop();
  // A running SCTP attempt goes with its connector; its time-out must not ask for a second relay.
  sctpTimer_.stop();
  connector_ = std::move(relay);
  state_ = RelayConnecting;
  connector_->start(this);
}

void HostedIo::dataRelayFailed(const HostedException& error) {
  vlog.debug("Data-Relay connection failed: %s", error.str());
  reportFailure(error);
}

void HostedIo::releasePeerToPeer() {
  directOffer_.reset();
  if (iceDgram_) iceDgram_->stop();
}

// hkdf is deterministic, so equal secrets always give equal digests.
plat::MBuf<unsigned char> HostedIo::secretHash(rdr::Span secret) {
  return crypto::hkdf(
      256, 16,
      rdr::Span{int(kSecretHashLabelLength), reinterpret_cast<const uint8_t*>(kSecretHashLabel)},
      secret, rdr::Span{});
}

void HostedIo::reportFailure(const HostedException& error) {
  // The callback is cleared before the call, so only the first failure of an attempt is reported.
  HostedIoCallback* cb = callback_;
  callback_ = nullptr;
  if (cb) cb->ioFailed(this, error);
}

void HostedIo::applicationData(rdr::Span data) {
  if (callback_) callback_->applicationDataReady(this, data);
}

void HostedIo::applicationDataFailed(const plat::Exception& error) {
  // Application-data failures are dropped once the attempt has already reported its end.
  if (callback_) reportFailure(AppDataException(error));
}

bool HostedIo::timerFired(plat::Timer* timer) {
  // This is a single handler for four timers, told apart by address. The audit branch restarts its
  // own timer.
  if (timer == &shutdownTimer_) {
    completeShutdown();
  } else if (timer == &relayRequestTimer_) {
    reportFailure(HostedIoException(kErrP2PNoRelayRequest));
  } else if (timer == &sctpTimer_) {
    vlog.debug("SCTP connection timed-out");
    // The running SCTP attempt is abandoned before the relay is asked for.
    connector_.reset();
    if (callback_) callback_->relayNeeded(this);
  } else if (timer == &auditTimer_) {
    PLAT_ASSERT(auditStage_ == AuditContinue);
    sendAudit(&HostedAuditRequest::auditContinue);
    // Each interval doubles up to the maximum. With 5000 and 60000, the intervals run 10000,
    // 20000, 40000, then 60000 from then on. The 64-bit arithmetic keeps the doubling from
    // overflowing an int.
    const int64_t next =
        std::min<int64_t>(2 * int64_t(auditTimer_.intervalMs()), auditMaxInterval_);
    auditTimer_.start(static_cast<int>(next));
  }
  return false;
}

// --- extended auditing -------------------------------------------------------------------------

void HostedIo::setAuditing(bool enabled, int initialIntervalMs, int maxIntervalMs) {
  owner_.check("HostedIo::setAuditing");
  // The assertion fires for a configuration that has a principal token.
  PLAT_ASSERT_MSG(clientConfig_->getPrincipalToken() == nullptr,
                  "Extended auditing will not work with transient credentials");
  auditEnabled_ = enabled;
  auditInterval_ = initialIntervalMs;
  auditMaxInterval_ = maxIntervalMs;
}

void HostedIo::startAuditing() {
  owner_.check("HostedIo::startAuditing");
  // Only one audit sequence runs at a time, and only when enabled.
  if (!auditEnabled_ || auditStage_ != AuditIdle) return;
  sendAudit(&HostedAuditRequest::auditSuccess);
  auditStage_ = AuditContinue;
  // With either interval zero, only the success event and the end event are sent.
  if (auditInterval_ > 0 && auditMaxInterval_ > 0) auditTimer_.start(auditInterval_);
}

void HostedIo::sendAudit(void (HostedAuditRequest::*event)(const HostedAuditEvent&)) {
  const plat::MBuf<unsigned char> hash =
      secretHash(rdr::Span{sessionSecret_.size, sessionSecret_.buf});
  HostedAuditEvent e;
  // The initiator names the service it came through; this side, the acceptor, the broker.
  e.rendezvous = !accepting_;
  e.method = pathType_;
  e.secretHash = &hash;
  // The initiator comes first: the target when accepting, this side otherwise.
  e.firstPrincipal = accepting_ ? target_.c_str() : ownPrincipal_.c_str();
  e.secondPrincipal = accepting_ ? ownPrincipal_.c_str() : target_.c_str();
  e.relaySession = &relaySessionId_;
  (auditRequest_.get()->*event)(e);
}

void HostedIo::auditComplete() {
  finalAuditDone();
}

void HostedIo::auditFailed(const HostedException& error) {
  vlog.debug("Audit failed: %s", error.str());
  // The failure reaches the owner as the failure of its next read. markReadable wakes the reader
  // so that it reads.
  inWrapper_.fail(error);
  markReadable();
  // The connection is over either way: a shutdown waiting for its last event completes when that
  // one reports, delivered or not.
  finalAuditDone();
}

void HostedIo::finalAuditDone() {
  // Earlier events still ahead of the last one report first.
  if (auditStage_ != AuditFinal || auditRequest_->busy()) return;
  auditStage_ = AuditIdle;
  // While the inner connection is still there, ioShutdown completes the shutdown instead.
  if (!innerIo_) completeShutdown();
}

// --- io::Io ------------------------------------------------------------------------------------

void HostedIo::setHandler(io::IoHandler* handler, bool wantReadable) {
  owner_.check("HostedIo::setHandler");
  handler_ = handler;
  wantReadable_ = wantReadable;
  // This object stays the inner connection's handler, so it always hears the inner end.
  if (innerIo_ && state_ != Closed) innerIo_->setHandler(this, handler && wantReadable);
}

void HostedIo::shutdown(bool flush, bool tellHandler) {
  owner_.check("HostedIo::shutdown");
  // Without tellHandler, the handler is dropped, so no ioShutdown is sent to it later.
  if (!tellHandler) handler_ = nullptr;
  // A second call only affects the handler.
  if (state_ == Closed) return;
  state_ = Closed;
  // Whoever shuts the connection down is its owner now; the attempt's owner hears nothing more.
  callback_ = nullptr;
  relayRequestTimer_.stop();
  sctpTimer_.stop();
  releasePeerToPeer();
  connector_.reset();
  if (offerCallback_) {
    offerCallback_->offerRemoved(this);
    offerCallback_ = nullptr;
  }
  auditTimer_.stop();
  // A last event already under way (the path ended by itself) is awaited as it is.
  if (auditStage_ != AuditFinal) {
    if (flush && auditEnabled_) {
      auditStage_ = AuditFinal;
      sendAudit(&HostedAuditRequest::auditEnd);
    } else {
      auditStage_ = AuditIdle;
    }
  }
  if (!innerIo_) {
    // With the last event under way its delivery completes the shutdown.
    if (auditStage_ == AuditIdle) shutdownTimer_.start(0);
    return;
  }
  // This object takes the inner connection's ioShutdown, which then finishes the teardown.
  innerIo_->setHandler(this, true);
  innerIo_->shutdown(flush, true);
}

void HostedIo::markReadable() {
  if (innerIo_) innerIo_->markReadable();
}

plat::SharedPtr<io::DgramSwitch> HostedIo::getDgramSwitch() {
  return innerIo_ ? innerIo_->getDgramSwitch() : plat::SharedPtr<io::DgramSwitch>();
}

void HostedIo::ioReadable(io::Io*) {
  if (handler_) handler_->ioReadable(this);
}

void HostedIo::ioWritable(io::Io*) {
  if (handler_) handler_->ioWritable(this);
}

void HostedIo::ioPeerClosed(io::Io*) {
  // On the relay road this is the relay's end, which comes when the viewer leaves or the relay
  // goes: either way the viewer is gone.
  if (handler_ && state_ == Connected) handler_->ioPeerClosed(this);
}

void HostedIo::ioShutdown(io::Io*) {
  // The inner connection deletes itself once this returns.
  innerIo_ = nullptr;
  outWrapper_.setUnderlying(&nullOut_);
  inWrapper_.setUnderlying(nullptr);
  in = nullptr;
  out = nullptr;
  if (auditStage_ == AuditContinue) {
    // The path ended by itself: that ends the connection's audit too.
    auditTimer_.stop();
    auditStage_ = AuditFinal;
    sendAudit(&HostedAuditRequest::auditEnd);
  }
  // In the final stage, finalAuditDone completes the shutdown instead, once the end event reports.
  if (auditStage_ == AuditIdle) completeShutdown();
}

void HostedIo::completeShutdown() {
  vlog.debug("Shutdown complete");
  if (offerCallback_) {
    offerCallback_->offerRemoved(this);
    offerCallback_ = nullptr;
  }
  io::IoHandler* h = handler_;
  handler_ = nullptr;
  if (h) h->ioShutdown(this);
  // The object is deleted here, so nothing may touch it after this call.
  delete this;
}

void HostedIo::dropInner() {
  if (!innerIo_) return;
  outWrapper_.setUnderlying(&nullOut_);
  inWrapper_.setUnderlying(nullptr);
  // Without a report: takes back an ioShutdown asked for earlier.
  io::Io* inner = innerIo_;
  innerIo_ = nullptr;
  // This asks for no report, and innerIo_ is cleared first, so the inner connection cannot call
  // back into this object's state.
  inner->shutdown(false, false);
}

}  // namespace hosted
