/*
 * Runs the connectivity checks of a peer-to-peer connection, then carries datagrams over the pair
 * they chose. start() pairs each sender with each remote of its family, sorts the pairs, and lets
 * paceTimer send one request per tick through pace(). Incoming packets pass through
 * packetReceived(), which verifies them, finds their pair and drives it through requestPart() and
 * replyPart() until exchanged() moves it from checking to exchangedPairs. The controlling side
 * then picks an exchanged pair in activateControlling() and repeats a flagged request until a
 * flagged reply confirms it; the controlled side activates on that flagged request. The handler is
 * called last on every path, because it may destroy this object.
 */
#include <hosted/native/ConnectivityLabels.h>
#include <hosted/native/IceDgram.h>

#include <crypto/Hmac.h>
#include <crypto/RandomStream.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hosted {

// Read by pace() as the delay between two requests; the wait after the last pair of a pass never
// drops below it either.
plat::IntParameter hostedIceInterval(
    "_HostedIceInterval",
    "Delay between packets sent during ICE in milliseconds. This SHOULD be at least 24ms to work "
    "around routers which throttle creation of port mappings.",
    24, true, nullptr, 5, 1000);
// Bounds three things: the passes pace() runs before checksDone(), the activation requests the
// controlling side repeats, and controlledActivationWaitMs().
plat::IntParameter hostedIceHandshakes(
    "_HostedIceHandshakes", "Number of ICE packets to send to each peer address before giving up",
    4, true, nullptr, 1, 20);

namespace {

plat::LogSrc vlog("IceDgram");

// A pass over all pairs lasts at least this long.
constexpr int kPassMs = 500;
// The controlled side's first request goes out this long after start(); the controlling side
// starts at once.
constexpr int kControlledFirstTickMs = 75;
// Per handshake, and the fixed part, of the controlled side's wait for the activation.
constexpr int kActivationWaitStepMs = 200;
// With the default of 4 handshakes, the controlled side waits (4 + 25) * 200 = 5800 ms for the
// activating request.
constexpr int kActivationWaitExtraSteps = 25;
// Bytes of HMAC key that checkKey() derives from each 16-byte secret.
constexpr int kMacKeyLength = 64;

// Reads the parameter each time a wait starts.
int controlledActivationWaitMs() {
  return (hostedIceHandshakes.getValue() + kActivationWaitExtraSteps) * kActivationWaitStepMs;
}

}  // namespace

namespace ice {

// Both sides derive the same key from the same secret, so the key this side sends under is the one
// the peer verifies with, and the reverse. The length is checked first, so a wrong secret throws
// before any derivation.
plat::MBuf<unsigned char> checkKey(rdr::Span secret) {
  if (secret.length != kSecretLength)
    throw plat::Exception("Shared secret of %d bytes, expected %d", secret.length, kSecretLength);
  return crypto::hkdf(
      256, kMacKeyLength,
      rdr::Span{int(kIceCheckLabelLength), reinterpret_cast<const uint8_t*>(kIceCheckLabel)},
      secret, rdr::Span{});
}

// Lays out magic, type, id and flag (19 bytes), plus the answered id and flag for type 2 (36
// bytes), then the first 16 of the 32 HMAC bytes: 35 or 52 bytes, as kShortLength and kLongLength
// say. The mac is reset here, so one Hmac serves every packet.
int writeCheck(const Check& check, crypto::Hmac& mac, uint8_t* out) {
  int n = 0;
  out[n++] = kCheckMagic;
  out[n++] = check.type;
  memcpy(out + n, check.id, kIdLength);
  n += kIdLength;
  out[n++] = check.flag;
  if (check.type == kRequestReply) {
    memcpy(out + n, check.answeredId, kIdLength);
    n += kIdLength;
    out[n++] = check.answeredFlag;
  }
  uint8_t digest[32];
  mac.reset();
  mac.update(out, n);
  mac.finish(digest, sizeof(digest));
  memcpy(out + n, digest, kMacLength);
  return n + kMacLength;
}

// Nothing is written to out unless length, type and MAC all pass, so a rejected packet leaves out
// as it was.
bool readCheck(io::Packet packet, crypto::Hmac& mac, Check& out) {
  if (packet.length < 2 || packet.data[0] != kCheckMagic) return false;
  const uint8_t type = packet.data[1];
  // The expected length is picked from the type before the type is checked; a type of 3 or more is
  // then refused on the next line, whatever its length.
  const int expected = type == kRequestReply ? kLongLength : kShortLength;
  if (type > kRequestReply || packet.length != expected) return false;
  const int body = expected - kMacLength;
  uint8_t digest[32];
  mac.reset();
  mac.update(packet.data, body);
  mac.finish(digest, sizeof(digest));
  // Compares the first 16 bytes of the computed digest with the 16 MAC bytes that end the packet.
  if (!plat::constTimeEqual(digest, packet.data + body, kMacLength)) return false;
  out.type = type;
  memcpy(out.id, packet.data + 2, kIdLength);
  out.flag = packet.data[2 + kIdLength];
  if (type == kRequestReply) {
    memcpy(out.answeredId, packet.data + 3 + kIdLength, kIdLength);
    out.answeredFlag = packet.data[3 + 2 * kIdLength];
  }
  return true;
}

}  // namespace ice

// One local sender and one remote candidate under check, shared by checking, exchangedPairs and
// active.
struct IceDgram::Pair {
  IceSenderPtr sender;
  IceRemotePtr remote;
  // before() orders by maxIndex, then minIndex, so the pair whose sender and remote both come
  // earliest is checked and chosen first.
  int maxIndex = 0;
  int minIndex = 0;
  int senderIndex = 0;
  // New becomes RequestSent when we send first, or RequestAnswered when the peer's request comes
  // first. RequestSent becomes RequestAnswered on the peer's request. Only an unflagged matching
  // reply in RequestAnswered reaches Exchanged, so a lone reply that arrives before the peer's
  // request is ignored, while a type 2 packet completes both steps in order.
  enum State { New = 0, RequestSent = 1, RequestAnswered = 2, Exchanged = 3 };
  int state = New;
  // Set once pace() has sent this pair's request in the current pass; cleared for every pair when
  // a new pass begins.
  bool sent = false;
  bool activated = false;
  // Random for each pair; a reply counts only if it echoes these bytes.
  uint8_t requestId[ice::kIdLength] = {};

  const char* localText() { return sender->getLocalEndpoint(); }
  const char* remoteText() { return remote->getEndpoint(); }
};

IceDgram::IceDgram(int role, const char* localEndpoint, bool discovery, IceHandler* handler)
    : localEndpoint(localEndpoint), role(role), discovery(discovery), iceHandler(handler) {}

// Acceptors are dropped and all four timers stopped before the senders lose their handler, so no
// callback reaches an object being destroyed; senders held elsewhere then stop reporting here.
IceDgram::~IceDgram() {
  owner.check("IceDgram::~IceDgram");
  acceptors = io::PortAcceptors();
  paceTimer.stop();
  directWaitTimer.stop();
  activationTimer.stop();
  graceTimer.stop();
  for (IceSenderPtr& sender : senders)
    sender->setHandler(nullptr);
  if (active) active->sender->setHandler(nullptr);
}

void IceDgram::setPeerNames(const char* name, const char* address) {
  peerName = name;
  peerAddress = address;
}

// Example: sender 0 with remote 2 gives (2, 0), and sender 1 with remote 1 gives (1, 1); the
// second sorts first.
bool IceDgram::before(const PairPtr& a, const PairPtr& b) {
  if (a->maxIndex != b->maxIndex) return a->maxIndex < b->maxIndex;
  return a->minIndex < b->minIndex;
}

void IceDgram::sortChecking() {
  // Stable, so pairs with equal indices keep their insertion order: (sender 0, remote 1) stays
  // ahead of (sender 1, remote 0).
  std::stable_sort(checking.begin(), checking.end(), before);
}

IceDgram::PairPtr IceDgram::makePair(const IceSenderPtr& sender, int senderIndex,
                                     const IceRemotePtr& remote, int remoteIndex) {
  PairPtr pair(new Pair);
  pair->sender = sender;
  pair->remote = remote;
  pair->maxIndex = std::max(senderIndex, remoteIndex);
  pair->minIndex = std::min(senderIndex, remoteIndex);
  pair->senderIndex = senderIndex;
  crypto::RandomStream random;
  // A fresh id for each pair, so a reply for one pair never matches another.
  random.readBytes(pair->requestId, ice::kIdLength);
  // Lets the sender set up state for this remote before any check goes through it.
  sender->prepareRemote(remote.get());
  return pair;
}

void IceDgram::start(const std::vector<IceSenderPtr>& newSenders,
                     const std::vector<IceRemotePtr>& newRemotes,
                     const plat::MBuf<unsigned char>& localSecret,
                     const plat::MBuf<unsigned char>& peerSecret) {
  owner.check("IceDgram::start");
  // Both keys first: a bad secret leaves nothing half started.
  plat::MBuf<unsigned char> sendKey = ice::checkKey(rdr::Span{localSecret.size, localSecret.buf});
  plat::MBuf<unsigned char> verifyKey = ice::checkKey(rdr::Span{peerSecret.size, peerSecret.buf});
  sendMac = std::make_unique<crypto::Hmac>(256, sendKey.buf, sendKey.size);
  verifyMac = std::make_unique<crypto::Hmac>(256, verifyKey.buf, verifyKey.size);

  // A second start replaces the checks of the first.
  stop();
  // stop() leaves stopped true, so it is cleared only here; an active pair from an earlier start
  // is not reset.
  stopped = false;
  pass = 0;
  activationAttempts = 0;
  senders = newSenders;
  for (size_t i = 0; i < senders.size(); ++i) {
    senders[i]->setHandler(this);
    for (size_t j = 0; j < newRemotes.size(); ++j) {
      // Pairs are made only within one family; a remote with no sender of its family gets no pair
      // but still keeps its index j.
      if (newRemotes[j]->getFamily() != senders[i]->getLocalFamily()) continue;
      checking.push_back(makePair(senders[i], int(i), newRemotes[j], int(j)));
    }
  }
  remotes = newRemotes;
  sortChecking();
  for (const PairPtr& pair : checking)
    vlog.debug("Starting ICE with pair %s <--> %s", pair->localText(), pair->remoteText());
  paceTimer.start(role == ICE_CONTROLLER ? 0 : kControlledFirstTickMs);
}

// Leaves active and graceTimer alone, so a chosen path keeps carrying data; releaseUnusedSenders()
// keeps the active pair's sender.
void IceDgram::stop() {
  owner.check("IceDgram::stop");
  if (stopped) return;
  paceTimer.stop();
  directWaitTimer.stop();
  activationTimer.stop();
  checking.clear();
  exchangedPairs.clear();
  stopped = true;
  releaseUnusedSenders();
}

// Senders that no longer serve the checks or the active pair stop reporting here, and are let
// go (their transports close unless someone else holds them).
void IceDgram::releaseUnusedSenders() {
  std::vector<IceSenderPtr> keep;
  for (IceSenderPtr& sender : senders) {
    // A sender is kept while the active pair, or any pair still checking or exchanged, uses it;
    // the others are detached and dropped.
    bool used = active && active->sender.get() == sender.get();
    for (const PairPtr& pair : checking)
      used = used || pair->sender.get() == sender.get();
    for (const PairPtr& pair : exchangedPairs)
      used = used || pair->sender.get() == sender.get();
    if (used)
      keep.push_back(sender);
    else
      sender->setHandler(nullptr);
  }
  senders.swap(keep);
}

// Stops first because the handler may destroy this object; nothing is touched after the call.
void IceDgram::fail(const plat::Exception& e) {
  stop();
  iceHandler->iceFailed(e);
}

bool IceDgram::timerFired(plat::Timer* timer) {
  if (timer == &paceTimer) {
    pace();
  } else if (timer == &directWaitTimer) {
    activateControlling();
  } else if (timer == &activationTimer) {
    // The controlled side has no retries: the expiry means the flagged request never came.
    if (role != ICE_CONTROLLER) {
      fail(plat::Exception("ICE timed out: the controlling side activated no pair (waited %d ms)",
                           controlledActivationWaitMs()));
    } else if (activationAttempts >= hostedIceHandshakes.getValue()) {
      fail(plat::Exception("ICE activation timed out"));
    } else {
      ++activationAttempts;
      activationTimer.start(kActivationRetryMs);
      sendRequest(*active);
    }
  }
  return false;
}

void IceDgram::pace() {
  // Reached when start() made no pair; the other ways of emptying checking also stop this timer.
  if (checking.empty()) {
    fail(plat::Exception("No candidate pairs available"));
    return;
  }
  auto next = std::find_if(checking.begin(), checking.end(),
                           [](const PairPtr& pair) { return !pair->sent; });
  // Passes count from 0: with 4 handshakes, each remaining pair is sent in passes 0 to 4, five
  // requests, before checksDone().
  if (next == checking.end()) {
    if (pass >= hostedIceHandshakes.getValue()) {
      checksDone();
      return;
    }
    for (const PairPtr& pair : checking)
      pair->sent = false;
    ++pass;
    next = checking.begin();
  }
  const int interval = hostedIceInterval.getValue();
  const int n = int(checking.size());
  // Example: 3 pairs at 24 ms wait 24 ms between pairs and max(24, 500 - 72) = 428 ms after the
  // last; with 30 pairs, 500 - 720 is negative and the wait stays at 24 ms.
  paceTimer.start(next + 1 == checking.end() ? std::max(interval, kPassMs - n * interval)
                                             : interval);
  PairPtr pair = *next;
  pair->sent = true;
  sendRequest(*pair);
}

void IceDgram::checksDone() {
  paceTimer.stop();
  if (role == ICE_CONTROLLER) {
    // A running directWaitTimer means a relayed pair has exchanged while direct pairs were
    // pending; with the checks over, the activation happens now instead of after the wait.
    if (directWaitTimer.isRunning())
      activateControlling();
    else
      fail(plat::Exception("ICE timed out: no pair exchanged checks (controlling side)"));
  } else if (exchangedPairs.empty()) {
    fail(plat::Exception("ICE timed out: no pair exchanged checks (controlled side)"));
  } else {
    // The controlled side does not choose; it waits for the controlling side's flagged request.
    activationTimer.start(controlledActivationWaitMs());
  }
}

void IceDgram::sendCheck(Pair& pair, const ice::Check& check) {
  // Sized for the longer type 2 packet, so every check fits.
  uint8_t packet[ice::kLongLength];
  io::Packet buf{ice::writeCheck(check, *sendMac, packet), packet};
  try {
    pair.sender->sendTo(io::PacketBufs{1, &buf}, pair.remote.get());
  } catch (plat::Exception& e) {
    // As a lost packet: the pacing sends again, and errors that last end the pair when the
    // transport reports them.
    vlog.debug("UDP error during ICE: %s", e.str());
  }
}

void IceDgram::sendRequest(Pair& pair) {
  // The flag tells the peer whether this request activates the pair.
  const bool isActive = active.get() == &pair;
  vlog.debug("Sending request for %s <--> %s, active=%d", pair.localText(), pair.remoteText(),
             int(isActive));
  // Only New advances here; sending again never moves a pair back.
  if (pair.state == Pair::New) pair.state = Pair::RequestSent;
  ice::Check check;
  check.type = ice::kRequest;
  memcpy(check.id, pair.requestId, ice::kIdLength);
  check.flag = isActive;
  sendCheck(pair, check);
}

// Echoes the request's id and flag, which replyPart() on the other side compares and reads.
void IceDgram::sendReply(Pair& pair, const uint8_t* id, uint8_t flag) {
  vlog.debug("Sending reply for %s <--> %s", pair.localText(), pair.remoteText());
  ice::Check check;
  check.type = ice::kReply;
  memcpy(check.id, id, ice::kIdLength);
  check.flag = flag;
  sendCheck(pair, check);
}

void IceDgram::sendRequestAndReply(Pair& pair, const uint8_t* id, uint8_t flag) {
  const bool isActive = active.get() == &pair;
  vlog.debug("Sending request and reply for %s <--> %s, active=%d", pair.localText(),
             pair.remoteText(), int(isActive));
  ice::Check check;
  check.type = ice::kRequestReply;
  // Carries this pair's own request along with the reply, so a peer whose request came first gets
  // ours in the same packet.
  memcpy(check.id, pair.requestId, ice::kIdLength);
  check.flag = isActive;
  memcpy(check.answeredId, id, ice::kIdLength);
  check.answeredFlag = flag;
  sendCheck(pair, check);
}

void IceDgram::packetReceived(IceSender* sender, io::Packet packet, const IceRemotePtr& source) {
  owner.check("IceDgram::packetReceived");
  // Data of the active path goes straight to its port's acceptor.
  if (active && packet.length >= 4) {
    io::PacketAcceptor* acceptor = acceptors.find(packet);
    if (acceptor && active->sender->sameTransport(sender) &&
        active->remote->sameEndpoint(source.get())) {
      acceptor->packetReceived(packet);
      return;
    }
  }
  // Checks are dropped after stop(), or before start() has set the keys.
  if (packet.length < 2 || packet.data[0] != ice::kCheckMagic || stopped || !verifyMac) return;
  ice::Check check;
  // Verification comes before discovery, so only a source holding the peer's key can add a remote.
  if (!ice::readCheck(packet, *verifyMac, check)) return;
  // Discovery ends once a pair is active.
  if (discovery && !active && !discover(source)) return;
  PairPtr pair = findPair(sender, source.get());
  if (pair) processCheck(pair, check);
}

// False when the source is new and cannot be added.
bool IceDgram::discover(const IceRemotePtr& source) {
  // A known endpoint is accepted as it is; a new one is added only below kMaxRemotes and only when
  // a checking pair's sender has its family.
  for (const IceRemotePtr& remote : remotes) {
    if (remote->sameEndpoint(source.get())) return true;
  }
  if (int(remotes.size()) >= kMaxRemotes) return false;
  vlog.debug("Discovered new peer address %s", source->getEndpoint());
  const int remoteIndex = int(remotes.size());
  std::vector<PairPtr> made;
  // One new pair for each distinct sender among the pairs still checking; senders whose pairs have
  // all left checking get none.
  for (const PairPtr& pair : checking) {
    if (pair->sender->getLocalFamily() != source->getFamily()) continue;
    bool paired = std::any_of(made.begin(), made.end(), [&](const PairPtr& m) {
      return m->sender.get() == pair->sender.get();
    });
    if (!paired) made.push_back(makePair(pair->sender, pair->senderIndex, source, remoteIndex));
  }
  if (made.empty()) return false;
  remotes.push_back(source);
  checking.insert(checking.end(), made.begin(), made.end());
  sortChecking();
  return true;
}

IceDgram::PairPtr IceDgram::findPair(IceSender* sender, IceRemote* source) {
  // Searches checking, then exchangedPairs, then the active pair, matching both transport and
  // source endpoint; the first match wins.
  for (const std::vector<PairPtr>* list : {&checking, &exchangedPairs}) {
    for (const PairPtr& pair : *list) {
      if (pair->sender->sameTransport(sender) && pair->remote->sameEndpoint(source)) return pair;
    }
  }
  if (active && active->sender->sameTransport(sender) && active->remote->sameEndpoint(source))
    return active;
  return PairPtr();
}

void IceDgram::processCheck(const PairPtr& pair, const ice::Check& check) {
  if (check.type == ice::kReply) {
    replyPart(pair, check.id, check.flag);
    return;
  }
  // The request half comes first because it may move the pair to RequestAnswered, which the reply
  // half needs to reach Exchanged. When it returns false, the handler may have destroyed this
  // object, so the reply half is skipped.
  if (!requestPart(pair, check.id, check.flag)) return;
  if (check.type == ice::kRequestReply) replyPart(pair, check.answeredId, check.answeredFlag);
}

bool IceDgram::requestPart(const PairPtr& pair, const uint8_t* id, uint8_t flag) {
  vlog.debug("Received request for %s <--> %s, activate=%d", pair->localText(), pair->remoteText(),
             int(flag));
  switch (pair->state) {
    // The peer's request came before ours: answer it and send ours in the same packet.
    case Pair::New:
      pair->state = Pair::RequestAnswered;
      sendRequestAndReply(*pair, id, flag);
      break;
    case Pair::RequestSent:
      pair->state = Pair::RequestAnswered;
      sendReply(*pair, id, flag);
      break;
    // Each repeated request gets a reply.
    default:
      sendReply(*pair, id, flag);
      // On the controlled side, a flagged request is the controlling side's activation: it counts
      // as an exchange even before our reply arrives, and it activates the pair only once.
      if (flag == 1 && role == ICE_CONTROLLED) {
        if (pair->state != Pair::Exchanged) exchanged(pair);
        // Returning false tells processCheck() that iceSucceeded() has run and nothing more may be
        // touched.
        if (!pair->activated && activateControlled(pair)) return false;
      }
      break;
  }
  return true;
}

void IceDgram::replyPart(const PairPtr& pair, const uint8_t* id, uint8_t flag) {
  // A reply that does not echo this pair's request id is ignored.
  if (memcmp(id, pair->requestId, ice::kIdLength) != 0) return;
  vlog.debug("Received reply for %s <--> %s, activated=%d", pair->localText(), pair->remoteText(),
             int(flag));
  if (pair->state == Pair::RequestAnswered) {
    // Only an unflagged reply completes the exchange.
    if (flag == 0) exchanged(pair);
  } else if (pair->state == Pair::Exchanged) {
    // On the controlling side, a flagged reply for the active pair confirms the activation once;
    // the grace timer then mutes receive failures for kGraceMs (1500 ms).
    if (flag != 1 || role != ICE_CONTROLLER || pair->activated) return;
    vlog.debug("Received activation reply for %s <--> %s", pair->localText(), pair->remoteText());
    if (active.get() != pair.get()) return;
    activationTimer.stop();
    graceTimer.start(kGraceMs);
    pair->activated = true;
    iceHandler->iceSucceeded();
  }
}

bool IceDgram::isRelayed(const Pair& pair) const {
  // Relayed when the local side sends through a relay server, or when the remote candidate has a
  // via text.
  return pair.sender->getRelayServerEndpoint() || pair.remote->getViaText();
}

void IceDgram::exchanged(const PairPtr& pair) {
  // The state is set even for a pair that is not in checking; nothing else is done for such a
  // pair.
  pair->state = Pair::Exchanged;
  vlog.debug("Established connection %s <--> %s", pair->localText(), pair->remoteText());
  auto it = std::find_if(checking.begin(), checking.end(),
                         [&](const PairPtr& p) { return p.get() == pair.get(); });
  if (it == checking.end()) return;
  checking.erase(it);
  exchangedPairs.push_back(pair);
  // The controlling side takes a relayed pair only after waiting up to kDirectWaitMs (1000 ms)
  // while a direct pair is still checking; later relayed pairs do not restart the wait. A direct
  // pair, or a relayed one with no direct pair pending, activates at once.
  if (role == ICE_CONTROLLER) {
    const bool directPending = std::any_of(checking.begin(), checking.end(),
                                           [&](const PairPtr& p) { return !isRelayed(*p); });
    if (isRelayed(*pair) && directPending) {
      if (!directWaitTimer.isRunning()) directWaitTimer.start(kDirectWaitMs);
    } else {
      activateControlling();
    }
  } else if (checking.empty()) {
    paceTimer.stop();
    activationTimer.start(controlledActivationWaitMs());
  }
}

void IceDgram::activateControlling() {
  // Requires the controlling role and at least one exchanged pair; picks the first exchanged pair
  // in before() order and starts the flagged requests that timerFired() repeats.
  PLAT_ASSERT(role == ICE_CONTROLLER && !exchangedPairs.empty());
  PairPtr best = *std::min_element(exchangedPairs.begin(), exchangedPairs.end(), before);
  vlog.debug("Activated connection %s <--> %s", best->localText(), best->remoteText());
  active = best;
  // connectTo() returns false and leaves the transport as it is when it already has a peer.
  active->sender->connectTo(active->remote.get());
  checking.clear();
  paceTimer.stop();
  // The chosen pair stays listed so that findPair() and releaseUnusedSenders() still see it.
  exchangedPairs.assign(1, best);
  directWaitTimer.stop();
  releaseUnusedSenders();
  activationTimer.start(kActivationRetryMs);
  sendRequest(*active);
}

bool IceDgram::activateControlled(const PairPtr& pair) {
  vlog.debug("Activated connection %s <--> %s", pair->localText(), pair->remoteText());
  auto it = std::find_if(exchangedPairs.begin(), exchangedPairs.end(),
                         [&](const PairPtr& p) { return p.get() == pair.get(); });
  // Activates only a pair in exchangedPairs; after that the path is fixed and the handler is told
  // last.
  if (it == exchangedPairs.end()) return false;
  active = pair;
  active->sender->connectTo(active->remote.get());
  checking.clear();
  exchangedPairs.clear();
  paceTimer.stop();
  activationTimer.stop();
  releaseUnusedSenders();
  graceTimer.start(kGraceMs);
  active->activated = true;
  iceHandler->iceSucceeded();
  return true;
}

void IceDgram::packetTooLarge(IceSender* sender, const io::DgramFragException& e) {
  transportError(sender, e);
}

void IceDgram::receiveFailed(IceSender* sender, const plat::Exception& e) {
  // Receive failures are ignored while the grace timer runs after activation; packets that are too
  // large still go through.
  if (graceTimer.isRunning()) return;
  transportError(sender, e);
}

void IceDgram::transportError(IceSender* sender, const plat::Exception& e) {
  // With an active pair, errors belong to the data path and go to the acceptors.
  if (active) {
    acceptors.receiveError(e);
    return;
  }
  vlog.debug("UDP error during ICE: %s", e.str());
  if (stopped) return;
  auto* system = dynamic_cast<const plat::SystemException*>(&e);
  // A refused connection is treated like a lost packet; the pacing sends again.
  if (system && system->errorCode == ECONNREFUSED) return;
  bool cleared = false;
  // Every checking pair on the failing transport is dropped, while exchanged pairs stay. If that
  // empties the list, the checks end now instead of on the next tick.
  for (auto it = checking.begin(); it != checking.end();) {
    if ((*it)->sender->sameTransport(sender)) {
      vlog.debug("Clearing %s <--> %s due to error", (*it)->localText(), (*it)->remoteText());
      it = checking.erase(it);
      cleared = true;
    } else {
      ++it;
    }
  }
  if (cleared && checking.empty()) checksDone();
}

const char* IceDgram::getPairPeerText() {
  if (!active) return nullptr;
  // Through a relay server, the peer is that server; otherwise it is the remote candidate's
  // endpoint.
  const char* relay = active->sender->getRelayServerEndpoint();
  return relay ? relay : active->remote->getEndpoint();
}

const char* IceDgram::getPairToText() {
  if (!active) return nullptr;
  // With a local relay, the remote's endpoint is the destination; otherwise the remote supplies
  // its own to text.
  if (active->sender->getRelayServerEndpoint()) return active->remote->getEndpoint();
  return active->remote->getToText();
}

const char* IceDgram::getPairViaText() {
  if (!active) return nullptr;
  // The local relayed address when there is one, otherwise the remote's via text.
  const char* relayed = active->sender->getRelayedEndpoint();
  return relayed ? relayed : active->remote->getViaText();
}

rdr::Span IceDgram::getPairRelayBuffer() {
  return active ? active->sender->getRelayBuffer() : rdr::Span{};
}

IceSender* IceDgram::getActiveSender() {
  return active ? active->sender.get() : nullptr;
}

void IceDgram::send(const io::PacketBufs& bufs) {
  // Throws unless a pair is active; data goes only over that pair.
  if (!active) throw plat::AssertionFail("active.get()", __FILE__, __LINE__);
  active->sender->sendTo(bufs, active->remote.get());
}

void IceDgram::sendBatch(const io::PacketBufs* datagrams, int count, int& sent) {
  // Zeroed before the check, so a caller sees 0 when it throws.
  sent = 0;
  if (!active) throw plat::AssertionFail("active.get()", __FILE__, __LINE__);
  active->sender->sendBatchTo(datagrams, count, active->remote.get(), sent);
}

io::Packet IceDgram::receive() {
  // Incoming data reaches the acceptors registered with addAcceptor(), never this call or a
  // DgramHandler.
  throw plat::Exception("unsupported");
}

void IceDgram::setHandler(io::DgramHandler*) {
  throw plat::Exception("unsupported");
}

const char* IceDgram::getPeerName() {
  return peerName.c_str();
}

const char* IceDgram::getPeerAddress() {
  return peerAddress.c_str();
}

const char* IceDgram::getLocalEndpoint() {
  return localEndpoint.c_str();
}

int IceDgram::getMaxPayload() {
  // 0 until a pair is active.
  return active ? active->sender->getMaxPayload() : 0;
}

void IceDgram::setPayloadEstimate(int n) {
  // Keeps the largest estimate reported and never lowers it.
  payloadEstimate = std::max(payloadEstimate, n);
}

int64_t IceDgram::getBandwidth() {
  // -1 until a pair is active.
  return active ? active->sender->getBandwidth(active->remote.get()) : -1;
}

void IceDgram::addAcceptor(io::PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                           bool add) {
  // Registered acceptors receive the active path's packets from packetReceived().
  acceptors.set(acceptor, localPort, remotePort, add);
}

}  // namespace hosted
