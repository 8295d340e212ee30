/*
 * Runs one SCTP association over a datagram switch. connect registers with the switch and sends
 * INIT, and packetReceived parses each incoming packet. processChunks checks each known chunk
 * against state and verification tag in accepts, then dispatches it: DATA to inStream, SACKs to
 * outStream. The handshake moves from COOKIE-WAIT through COOKIE-ECHOED to ESTABLISHED, or
 * straight to ESTABLISHED when a valid COOKIE ECHO arrives. Failures go through fail, which stores
 * the error and closes the association. The owner hears of events only through zero-delay timers,
 * and the close timer deletes the object. A process-wide registry lets abandonAll abort and delete
 * every live association.
 */
#include <io/SctpIo.h>

#include <crypto/RandomStream.h>

#include <plat/String.h>
#include <plat/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace io {

namespace {

// Created from random bytes on the first INIT received, and used to build and check state cookies.
constexpr int kCookieSecretLen = 64;
// Floor for the buffer that receives a peer's state cookie.
constexpr int kMinCookieBuf = 1500;

// A copy of an exception, a SystemException with its code and type name, with its message put
// between a prefix and a suffix.
template <class E>
class Reworded : public E {
 public:
  // The copy keeps the dynamic type's data. The message is saved, the buffer emptied, and prefix,
  // message and suffix written back within kMessageSize.
  Reworded(const E& e, const char* prefix, const char* suffix) : E(e) {
    char old[plat::Exception::kMessageSize];
    plat::strCopy(old, e.str(), sizeof(old));
    this->messageBuf()[0] = '\0';
    plat::strAppendFmtN(this->messageBuf(), plat::Exception::kMessageSize, "%s%s%s", prefix, old,
                        suffix);
  }
};

std::unique_ptr<plat::Exception> reworded(const plat::Exception& e, const char* prefix,
                                          const char* suffix) {
  // A SystemException keeps its type, so its error code survives and throwIfFailed can rethrow it
  // as one.
  if (auto* sys = dynamic_cast<const plat::SystemException*>(&e))
    return std::make_unique<Reworded<plat::SystemException>>(*sys, prefix, suffix);
  return std::make_unique<Reworded<plat::Exception>>(e, prefix, suffix);
}

plat::SystemException makeError(const char* message, int code) {
  return plat::SystemException(message, code);
}

}  // namespace

// Every live SctpIo, added in the constructor and removed in the destructor; the mutex guards the
// set for abandonAll.
struct SctpIo::Registry {
  std::mutex mutex;
  std::set<SctpIo*> all;

  static Registry& get() {
    static Registry registry;
    return registry;
  }
};

const char* SctpIo::stateName(int32_t state) {
  // Indexed by state value, so the order must match the state constants from COOKIE-WAIT to
  // CLOSED; values out of range give "?".
  static const char* const names[] = {"COOKIE-WAIT",       "COOKIE-ECHOED", "ESTABLISHED",
                                      "SHUTDOWN-PENDING",  "SHUTDOWN-SENT", "SHUTDOWN-RECEIVED",
                                      "SHUTDOWN-ACK-SENT", "CLOSED"};
  return state >= 0 && state <= kClosed ? names[state] : "?";
}

SctpIo::SctpIo(uint16_t localPort, uint16_t remotePort)
    : localPort(localPort), remotePort(remotePort), inStream(this), outStream(this) {
  in = &inStream;
  out = &outStream;
  // Registered once fully constructed, so abandonAll never sees a half-built association.
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.insert(this);
}

SctpIo::~SctpIo() {
  owner_.check("SctpIo");
  // addAcceptor with false undoes the registration connect made with the switch.
  if (dgramSwitch) dgramSwitch->addAcceptor(this, localPort, remotePort, false);
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.erase(this);
}

void SctpIo::abandonAll() {
  // Copied under the lock and walked outside it. Each delete runs the destructor, which takes the
  // same non-recursive mutex and erases from the live set.
  std::set<SctpIo*> all;
  {
    Registry& registry = Registry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    all = registry.all;
  }
  for (SctpIo* io : all) {
    // sendAbort does nothing for associations that are closed or have no peer tag.
    io->sendAbort("Abandoning shutdown attempt");
    delete io;
  }
}

int32_t SctpIo::packetSize() const {
  int32_t mtu = mtuModel.minMtu;
  // Without an MTU estimate the largest packet is used; otherwise the smaller of the two. For
  // example, a minMtu of 1200 gives 1200.
  return mtu <= 0 ? sctp::kMaxPacket : std::min(mtu, sctp::kMaxPacket);
}

void SctpIo::sendPacket(const SctpPacketWriter& writer) {
  Packet packet = writer.packet();
  dgram()->send(PacketBufs{1, &packet});
}

// Three outcomes. Sent. Dropped by the local queue: logged as failures.drop says. Any other
// exception: logged at failures.level, and when failures.fatal is set also ending the association
// through handleTransportError.
SctpIo::Sent SctpIo::sendControl(const SctpPacketWriter& writer, const char* name,
                                 const SendFailures& failures) {
  try {
    sendPacket(writer);
    return Sent::kYes;
  } catch (DgramDropException& e) {
    switch (failures.drop) {
      case SendFailures::kDropped:
        logger.trace(1, "%s dropped", name);
        break;
      case SendFailures::kResending:
        logger.trace(1, "%s dropped, resending in %dms", name, failures.resendMs);
        break;
      case SendFailures::kAsFailure:
        logger.trace(failures.level, "Failed to send %s: %s", name, e.str());
        break;
    }
    return Sent::kDropped;
  } catch (plat::Exception& e) {
    logger.trace(failures.level, "Failed to send %s: %s", name, e.str());
    if (failures.fatal) handleTransportError(e);
    return Sent::kFailed;
  }
}

const char* SctpIo::getDescription() {
  // Empty text before connect or when the datagram side has none.
  const char* text = dgramSwitch ? dgram()->getDescription() : nullptr;
  return text ? text : "";
}

const char* SctpIo::getPeerName() {
  const char* text = dgramSwitch ? dgram()->getPeerName() : nullptr;
  return text ? text : "";
}

const char* SctpIo::getPeerEndpoint() {
  const char* text = dgramSwitch ? dgram()->getPeerEndpoint() : nullptr;
  return text ? text : "";
}

const char* SctpIo::getPeerAddress() {
  const char* text = dgramSwitch ? dgram()->getPeerAddress() : nullptr;
  return text ? text : "";
}

const char* SctpIo::getLocalEndpoint() {
  const char* text = dgramSwitch ? dgram()->getLocalEndpoint() : nullptr;
  return text ? text : "";
}

// --- opening ------------------------------------------------------------------------------------

void SctpIo::connect(const plat::SharedPtr<DgramSwitch>& sw, ProgressCallback* progress) {
  owner_.check("SctpIo::connect");
  // Only a closed association can be connected.
  PLAT_ASSERT(state == kClosed);
  progressCallback = progress;
  {
    crypto::RandomStream random;
    // The tag is never 0, because tag 0 marks an INIT and accepts relies on that.
    myTag = 1 + random.readUniform(0xfffffffeu);
  }
  dgramSwitch = sw;
  // Registered before INIT goes out, so the INIT ACK is routed here.
  dgramSwitch->addAcceptor(this, localPort, remotePort, true);
  // Uses the pmtuProbing setting made by the creator before connect.
  mtuModel.setUpForPath(dgram()->getMaxPayload(), pmtuProbing);
  logger.trace(1, "=> Received ULP connect():");
  logger.trace(1, "    My Verification Tag <- %u", myTag);
  logger.trace(1, "    My MTU <- %d", mtuModel.minMtu);
  logger.trace(2, "Changing state to %s", stateName(kCookieWait));
  state = kCookieWait;
  myInitialTsn = 0;
  sendInit(true);
  logger.trace(1, "<= (end of connect)");
}

void SctpIo::sendInit(bool first) {
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, sizeof(buf));
  // An INIT carries verification tag 0, since the peer's tag is not yet known.
  writer.writeCommonHeader(localPort, remotePort, 0);
  uint32_t rwnd = static_cast<uint32_t>(inStream.advertisedRwnd);
  if (first) {
    logger.trace(2, "Sending INIT packet -> 0:");
    logger.trace(2, "    Initiate Tag=%u, Peer Rwnd=%u, OS=%d, MOS=%d", myTag, rwnd, 1, 1);
  } else {
    logger.trace(2, "Sending INIT packet -> %u:", 0u);
    logger.trace(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d", myTag, inStream.advertisedRwnd,
                 1, 1);
  }
  writer.writeInitChunk(myTag, rwnd, 1, 1, myInitialTsn, mtuModel.minMtu);
  // The INIT's size, confirmed as a usable path size once the INIT ACK proves it arrived.
  probeSize = writer.length();
  // Seeds the first round-trip measurement handed to outStream.
  initSentTime = plat::monotonicNow();
  // A full local queue: the INIT timer tries again.
  if (sendControl(writer, "INIT", {.level = 2}) == Sent::kFailed) return;
  // Only the first INIT starts the timer; handleHandshakeTimer restarts it before each resend.
  if (first) {
    logger.trace(3, "Resending INIT in %dms", kHandshakeTimeoutMs);
    initTimer.start(kHandshakeTimeoutMs);
  }
}

void SctpIo::handleHandshakeTimer(bool init) {
  const char* name = init ? "INIT" : "COOKIE ECHO";
  logger.trace(2, "=> Handling %s timer, state=%s", name, stateName(state));
  // Post-increment: the timer may fire kMaxHandshakeRetries times with a resend, and the next
  // firing ends the attempt with ETIMEDOUT.
  if (handshakeRetries++ >= kMaxHandshakeRetries) {
    logger.trace(1, "Reached Max.Init.Retransmits");
    timeOut();
    logger.trace(2, "<= (end of %s timer)", name);
    return;
  }
  plat::Timer& timer = init ? initTimer : cookieTimer;
  // Each resend doubles the previous interval: T, 2T, 4T and so on from kHandshakeTimeoutMs.
  int interval = timer.intervalMs() * 2;
  if (init) {
    timer.start(interval);
    sendInit(false);
  } else {
    // At least 32 bytes beyond the cookie, so a peer's large cookie fits with headers.
    std::vector<uint8_t> buf(std::max<size_t>(sctp::kMaxPacket, peerCookie.size() + 32));
    SctpPacketWriter writer(buf.data(), static_cast<int>(buf.size()));
    writer.writeCommonHeader(localPort, remotePort, peerTag);
    logger.trace(2, "Sending COOKIE ECHO packet -> %u: %d-byte State Cookie", peerTag,
                 static_cast<int>(peerCookie.size()));
    writer.writeCookieEchoChunk(Packet{static_cast<int>(peerCookie.size()), peerCookie.data()});
    timer.start(interval);
    // The timer already runs, so a failed send is simply retried at the next firing.
    sendControl(writer, name);
  }
  logger.trace(2, "<= (end of %s timer)", name);
}

void SctpIo::onInit(uint32_t, Packet chunk) {
  SctpInitInfo info;
  if (!parseInitChunk(chunk, info)) {
    logger.trace(1, "Ignoring invalid INIT");
    return;
  }
  logger.trace(2, "-> Received INIT (simultaneous open)");
  // The secret is made once per association and reused for every cookie.
  if (cookieSecret.size == 0) {
    cookieSecret.resize(kCookieSecretLen);
    crypto::RandomStream random;
    random.readBytes(cookieSecret.buf, kCookieSecretLen);
  }
  uint8_t cookieBuf[sctp::kCookieLen];
  SctpPacketWriter cookie(cookieBuf, sizeof(cookieBuf));
  // The cookie binds the secret, our tag, the peer's INIT and our initial TSN; onCookieEcho checks
  // it against the same secret.
  cookie.writeStateCookie(Packet{cookieSecret.size, cookieSecret.buf}, myTag, chunk, myInitialTsn);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  // An INIT ACK is addressed with the peer's initiate tag from its INIT.
  writer.writeCommonHeader(localPort, remotePort, info.initiateTag);
  logger.trace(2, "Sending INIT ACK packet -> %u:", info.initiateTag);
  logger.trace(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d, %d-byte State Cookie", myTag,
               inStream.advertisedRwnd, 1, 1, sctp::kCookieLen);
  writer.writeInitAckChunk(myTag, static_cast<uint32_t>(inStream.advertisedRwnd), 1, 1,
                           myInitialTsn, cookie.packet());
  sendControl(writer, "INIT ACK", kTraceOnly);
  logger.trace(2, "<- (end of INIT)");
}

void SctpIo::onInitAck(Packet chunk) {
  // Another stack's cookie may be far larger than ours.
  std::vector<uint8_t> cookie(std::max(kMinCookieBuf, chunk.length));
  int cookieLen = 0;
  SctpInitInfo info;
  if (!parseInitAckChunk(chunk, info, cookie.data(), static_cast<int>(cookie.size()), cookieLen)) {
    logger.trace(1, "Ignoring invalid INIT ACK");
    return;
  }
  // Trimmed to the cookie's actual length before being kept for COOKIE ECHO resends.
  cookie.resize(cookieLen);
  peerCookie = std::move(cookie);
  logger.trace(2, "-> Received INIT ACK");
  if (progressCallback) {
    progressCallback->initAckReceived(this);
    // The owner may have given up from inside the call.
    if (state != kCookieWait) {
      logger.trace(2, "<- (end of INIT ACK)");
      return;
    }
  }
  // The INIT reached the peer, so its size becomes the confirmed path estimate.
  mtuModel.confirm(probeSize);
  dgram()->setPayloadEstimate(probeSize);
  sctpIoLog.debug("Initialising max payload estimate to %d", probeSize);
  std::vector<uint8_t> buf(std::max<size_t>(packetSize(), peerCookie.size() + 32));
  SctpPacketWriter writer(buf.data(), static_cast<int>(buf.size()));
  writer.writeCommonHeader(localPort, remotePort, info.initiateTag);
  logger.trace(2, "Sending COOKIE ECHO packet -> %u: %d-byte State Cookie", info.initiateTag,
               cookieLen);
  writer.writeCookieEchoChunk(Packet{cookieLen, peerCookie.data()});
  // On failure the state stays COOKIE-WAIT and the still-running INIT timer tries again.
  if (sendControl(writer, "COOKIE ECHO") == Sent::kFailed) {
    logger.trace(2, "<- (end of INIT ACK)");
    return;
  }
  logger.trace(2, "Changing state to %s:", stateName(kCookieEchoed));
  logger.trace(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u",
               info.initiateTag, info.initialTsn, info.arwnd);
  state = kCookieEchoed;
  // The peer's tag addresses all later packets, and its initial TSN is the first one expected.
  peerTag = info.initiateTag;
  inStream.nextTsn = info.initialTsn;
  // outStream gets the peer's window and the INIT's send time for its first RTT sample.
  outStream.start(info.arwnd, myInitialTsn, initSentTime);
  // The COOKIE ECHO gets its own full retry budget.
  handshakeRetries = 0;
  initTimer.stop();
  logger.trace(3, "Resending COOKIE ECHO in %dms", kHandshakeTimeoutMs);
  cookieTimer.start(kHandshakeTimeoutMs);
  logger.trace(2, "<- (end of INIT ACK)");
}

void SctpIo::onCookieEcho(uint32_t tag, Packet chunk) {
  // The cookie is the chunk body after the 4-byte chunk header.
  Packet cookie{chunk.length - sctp::kChunkHeaderLen, chunk.data + sctp::kChunkHeaderLen};
  uint32_t ownTag = myTag;
  SctpCookieInfo info;
  // The echo must carry our tag, and a secret exists only after we sent an INIT ACK.
  // validateStateCookie then checks the cookie against that secret.
  if (tag != myTag || cookieSecret.size == 0 ||
      !validateStateCookie(cookie, Packet{cookieSecret.size, cookieSecret.buf}, ownTag, info)) {
    logger.trace(1, "Ignoring invalid COOKIE ECHO");
    return;
  }
  logger.trace(2, "-> Received COOKIE ECHO");
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, info.peerTag);
  logger.trace(2, "Sending COOKIE ACK packet -> %u", info.peerTag);
  writer.writeCookieAckChunk();
  // A full local queue: the peer's COOKIE ECHO timer asks again.
  if (sendControl(writer, "COOKIE ACK") == Sent::kFailed) {
    logger.trace(2, "<- (end of COOKIE ECHO)");
    return;
  }
  // A repeated COOKIE ECHO while established is answered with COOKIE ACK again but changes no
  // state.
  if (state != kEstablished) {
    logger.trace(2, "Changing state to %s:", stateName(kEstablished));
    logger.trace(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u",
                 info.peerTag, info.peerInitialTsn, info.peerArwnd);
    peerTag = info.peerTag;
    // Our own initial TSN is taken back from the cookie made in onInit.
    myInitialTsn = info.ownInitialTsn;
    inStream.nextTsn = info.peerInitialTsn;
    outStream.start(info.peerArwnd, myInitialTsn, info.created);
    logger.trace(2, "Stopping initialization timers (simultaneous open)");
    initTimer.stop();
    cookieTimer.stop();
    state = kEstablished;
    enterEstablished();
  }
  logger.trace(2, "<- (end of COOKIE ECHO)");
}

void SctpIo::onCookieAck() {
  logger.trace(2, "-> Received COOKIE ACK");
  // Only the COOKIE-ECHOED state moves on; any other COOKIE ACK is a duplicate.
  if (state == kCookieEchoed) {
    logger.trace(2, "Changing state to %s", stateName(kEstablished));
    cookieTimer.stop();
    state = kEstablished;
    enterEstablished();
  } else {
    logger.trace(3, "Ignoring COOKIE ACK (duplicate)");
  }
  logger.trace(2, "<- (end of COOKIE ACK)");
}

void SctpIo::enterEstablished() {
  // The owner is told it can write, and liveness checks start.
  markWritable();
  startHeartbeats();
}

// --- receiving ----------------------------------------------------------------------------------

void SctpIo::packetReceived(Packet packet) {
  owner_.check("SctpIo::packetReceived");
  SctpCommonHeader header;
  if (!parseCommonHeader(packet, header)) {
    logger.trace(1, "Received a non-SCTP packet");
    return;
  }
  logger.trace(2, "=> Received packet[%d->%d,%u]", header.sourcePort, header.destPort,
               header.verificationTag);
  // A processing error drops the rest of this packet only; the association carries on.
  try {
    processChunks(header, packet);
    logger.trace(2, "<= (end of packet)");
  } catch (plat::Exception& e) {
    logger.trace(2, "<= (end of packet, processing error: %s)", e.str());
  }
}

void SctpIo::receiveError(const plat::Exception& e) {
  logger.trace(1, "Reading packet failed, error: %s", e.str());
  // Fragmentation errors are only logged; any other receive error ends the association.
  if (dynamic_cast<const DgramFragException*>(&e)) return;
  handleTransportError(e);
}

bool SctpIo::accepts(uint8_t type, uint32_t tag, uint8_t) const {
  // INIT needs tag 0. ABORT, ERROR and COOKIE ECHO are let through with any tag and checked by
  // their handlers. SHUTDOWN and HEARTBEAT ACK rely on the states' numeric order.
  bool own = tag == myTag;
  switch (type) {
    case sctp::kData:
      return own && (state == kEstablished || state == kShutdownPending || state == kShutdownSent);
    case sctp::kInit:
      return tag == 0 && (state == kCookieWait || state == kCookieEchoed);
    case sctp::kInitAck:
      return own && state == kCookieWait;
    case sctp::kSack:
      return own &&
             (state == kEstablished || state == kShutdownPending || state == kShutdownReceived);
    case sctp::kHeartbeat:
      return own && state != kCookieWait && state != kClosed;
    case sctp::kHeartbeatAck:
      return own && state >= kEstablished && state <= kShutdownAckSent;
    case sctp::kAbort:
    case sctp::kError:
      return state != kClosed;
    case sctp::kShutdown:
      return own && state >= kEstablished && state <= kShutdownReceived;
    case sctp::kShutdownAck:
      return own && (state == kShutdownSent || state == kShutdownAckSent);
    case sctp::kCookieEcho:
      return state == kCookieWait || state == kCookieEchoed || state == kEstablished;
    case sctp::kCookieAck:
      return own;
    case sctp::kShutdownComplete:
      return state == kShutdownAckSent;
    default:
      return false;
  }
}

void SctpIo::processChunks(const SctpCommonHeader& header, Packet packet) {
  logger.trace(2, "Processing packet for association, state=%s", stateName(state));
  uint32_t tag = header.verificationTag;
  SctpChunkWalker walker(packet);
  Packet chunk;
  int32_t dataChunks = 0;
  bool anyTaken = false;
  bool immediate = false;
  while (walker.next(chunk)) {
    uint8_t type = chunk.data[0];
    uint8_t flags = chunk.data[1];
    if (!sctp::chunkName(type)) {
      logger.trace(1, "Received unknown chunk: type 0x%x", type);
      // For unknown chunk types the 0x40 bit asks for an ERROR report. A clear 0x80 bit ends
      // processing of the packet; a set one skips just this chunk.
      if (type & 0x40) sendUnrecognizedChunkError(chunk);
      if (!(type & 0x80)) break;
      continue;
    }
    if (type == sctp::kPad) {
      logger.trace(3, "Received PAD: %d bytes", chunk.length);
      continue;
    }
    if (!accepts(type, tag, flags)) {
      logger.trace(1, "Received chunk at unexpected state: type %d", type);
      // A COOKIE ECHO during SHUTDOWN-ACK-SENT is answered with an ERROR; other unexpected chunks
      // are only logged.
      if (type == sctp::kCookieEcho && state == kShutdownAckSent)
        sendCookieWhileShuttingDownError();
      continue;
    }
    switch (type) {
      case sctp::kData: {
        ++dataChunks;
        bool chunkImmediate = false;
        if (inStream.processDataChunk(chunk, chunkImmediate)) anyTaken = true;
        immediate = immediate || chunkImmediate;
        break;
      }
      case sctp::kInit:
        onInit(tag, chunk);
        break;
      case sctp::kInitAck:
        onInitAck(chunk);
        break;
      case sctp::kSack:
        onSack(chunk);
        break;
      case sctp::kHeartbeat:
        onHeartbeat(chunk);
        break;
      case sctp::kHeartbeatAck:
        onHeartbeatAck(chunk);
        break;
      case sctp::kAbort:
        // A valid ABORT has failed the association, so the rest of the packet, including the SACK
        // decision, is skipped.
        if (onAbort(tag, flags, chunk)) return;
        break;
      case sctp::kShutdown:
        onShutdown(chunk);
        break;
      case sctp::kShutdownAck:
        onShutdownAck();
        break;
      case sctp::kError:
        logger.trace(1, "Received ERROR: %s", describeErrorCauses(chunk).c_str());
        break;
      case sctp::kCookieEcho:
        onCookieEcho(tag, chunk);
        break;
      case sctp::kCookieAck:
        onCookieAck();
        break;
      case sctp::kShutdownComplete:
        onShutdownComplete(tag, flags);
        break;
    }
    // A failure ends the packet: nothing after it applies to the association any more.
    if (state == kClosed && storedError) break;
  }
  if (walker.invalid()) logger.trace(1, "Skipping invalid chunk");
  // One SACK decision per packet, after all its chunks.
  inStream.packetDone(dataChunks, anyTaken, immediate);
  // New data during SHUTDOWN-SENT restarts the SHUTDOWN resend at the current RTO.
  if (anyTaken && state == kShutdownSent) {
    int rto = static_cast<int>(outStream.rtoEstimator.rto);
    logger.trace(3, "Resending SHUTDOWN in %dms", rto);
    shutdownTimer.start(rto);
  }
}

bool SctpIo::onAbort(uint32_t tag, uint8_t flags, Packet chunk) {
  plat::String causes = describeErrorCauses(chunk);
  bool reflected = flags & sctp::kFlagTagReflected;
  // A reflected tag proves nothing while the peer's tag is unknown.
  bool valid = reflected ? peerTag != 0 && tag == peerTag : tag == myTag;
  if (!valid) {
    logger.trace(1, "Ignoring invalid ABORT (message: %s)", causes.c_str());
    return false;
  }
  logger.trace(2, "-> Received ABORT");
  // Only an owner still told of the connection hears of the end; others hear ioShutdown.
  const bool tell = deliversToOwner() && establishedReported && !shutdownRequested;
  fail(plat::SystemExceptionFmt("Connection aborted by peer (%s)", ECONNRESET, causes.c_str()));
  if (tell) peerEnded();
  logger.trace(2, "<- (end of ABORT)");
  return true;
}

void SctpIo::onSack(Packet chunk) {
  // outStream refuses a SACK that acknowledges beyond what was sent.
  if (!outStream.processSack(chunk)) {
    failProtocolViolation();
    return;
  }
  // With nothing unacknowledged, a requested SHUTDOWN may now go out.
  if (outStream.allAcked()) sendShutdownIfDue();
}

void SctpIo::failProtocolViolation() {
  logger.trace(1, "Cumulative TSN Ack beyond the data sent");
  // The ABORT goes first, because sendAbort does nothing once fail has set CLOSED.
  sendAbort("Protocol Violation");
  fail(makeError("Protocol Violation", ECONNABORTED));
}

void SctpIo::abortUnreadData() {
  logger.trace(1, "DATA received with no reader");
  // Same order as a protocol violation: ABORT while the state is still open, then fail.
  sendAbort("Data received after shutdown");
  fail(makeError("Data received after shutdown", ECONNABORTED));
}

// --- sending control chunks ---------------------------------------------------------------------

void SctpIo::sendAbort(const char* reason) {
  // Without a peer tag an ABORT could not be addressed.
  if (state == kClosed || peerTag == 0) return;
  logger.trace(2, "Aborting connection: %s", reason);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  logger.trace(2, "Sending ABORT packet -> %u", peerTag);
  // If the ABORT chunk cannot be written, nothing is sent.
  try {
    writer.writeAbortChunk(reason);
  } catch (plat::Exception& e) {
    logger.trace(1, "Failed to send ABORT: %s", e.str());
    return;
  }
  sendControl(writer, "ABORT", kTraceOnly);
}

void SctpIo::sendUnrecognizedChunkError(Packet chunk) {
  logger.trace(2, "Sending ERROR packet -> %u: Unrecognized Chunk Type", peerTag);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  writer.writeUnrecognizedChunkError(chunk);
  sendControl(writer, "ERROR");
}

void SctpIo::sendCookieWhileShuttingDownError() {
  logger.trace(2, "Sending ERROR packet -> %u: Cookie Received While Shutting Down", peerTag);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  writer.writeCookieWhileShuttingDownError();
  sendControl(writer, "ERROR", kTraceOnly);
}

// --- failure and the owner ----------------------------------------------------------------------

void SctpIo::fail(const plat::Exception& cause) {
  // Whoever reads the error in a log learns how far the association had come.
  char suffix[48];
  // For example, a peer abort reads "Connection aborted by peer (...) (in state ESTABLISHED)".
  snprintf(suffix, sizeof(suffix), " (in state %s)", stateName(state));
  storedError = reworded(cause, "", suffix);
  const plat::Exception& e = *storedError;
  logger.trace(2, "Changing state to %s: error <- %s", stateName(kClosed),
               plat::ExceptionText(e).c_str());
  // A reader of inStream meets the stored error.
  inStream.setError(e);
  // An owner never told of establishment, one that asked for shutdown, or a handshake still
  // running closes at once through the close timer. Otherwise the owner is woken to meet the
  // error, by readable if it asked for that and by writable if not.
  if (shutdownRequested || state < kEstablished || state == kClosed || !establishedReported) {
    closeTimer.start(0);
    readableTimer.stop();
    writableTimer.stop();
  } else if (notifyIfReadable) {
    readableTimer.start(0);
    writableTimer.stop();
  } else {
    writableTimer.start(0);
  }
  // Set after the branch above, which reads the state before the failure.
  state = kClosed;
  stopProtocolTimers();
}

void SctpIo::peerEnded() {
  peerHasEnded = true;
  // Told at most once, and only to a handler that has not asked to shut down.
  if (handler && !peerCloseTold && !shutdownRequested) peerClosedTimer.start(0);
}

void SctpIo::stopProtocolTimers() {
  initTimer.stop();
  cookieTimer.stop();
  shutdownTimer.stop();
  shutdownGuardTimer.stop();
  heartbeatTimer.stop();
  outStream.stopTimers();
  inStream.cancelSack();
}

void SctpIo::throwIfFailed() {
  if (!storedError) return;
  // A SystemException is rethrown as one so its error code reaches the caller.
  if (auto* sys = dynamic_cast<const plat::SystemException*>(storedError.get()))
    throw plat::SystemException(*sys);
  throw plat::Exception(*storedError);
}

void SctpIo::handleTransportError(const plat::Exception& e) {
  // Only a DgramAbortException is passed on to the peer as an ABORT, and only when the peer's tag
  // is known.
  if (dynamic_cast<const DgramAbortException*>(&e) && state != kClosed && peerTag != 0)
    sendAbort(e.str());
  fail(*reworded(e, "Transport error: ", ""));
}

void SctpIo::timeOut() {
  // The error code alone describes a handshake that ran out of retries.
  fail(makeError("", ETIMEDOUT));
}

void SctpIo::setHandler(IoHandler* h, bool notify) {
  owner_.check("SctpIo::setHandler");
  handler = h;
  notifyIfReadable = notify;
  // No handler, or a requested shutdown: all pending owner notifications are dropped.
  if (!h || shutdownRequested) {
    readableTimer.stop();
    writableTimer.stop();
    peerClosedTimer.stop();
    return;
  }
  // A peer close not yet told reaches the new handler.
  if (peerHasEnded && !peerCloseTold) peerClosedTimer.start(0);
  if (notify && inStream.hasUnreadData())
    markReadable();
  else
    readableTimer.stop();
  markWritable();
}

bool SctpIo::deliversToOwner() const {
  // Once the peer has sent SHUTDOWN, the owner still hears events until it asks to shut down
  // itself.
  return state == kEstablished || (state == kShutdownReceived && !shutdownRequested);
}

void SctpIo::markReadable() {
  logger.trace(3, "markReadable");
  // Readable events wait until the owner has had its first writable event in ESTABLISHED.
  if (notifyIfReadable && handler && deliversToOwner() && establishedReported &&
      !readableTimer.isRunning())
    readableTimer.start(0);
}

void SctpIo::markWritable() {
  logger.trace(3, "markWritable");
  if (handler && deliversToOwner() && !writableTimer.isRunning()) writableTimer.start(0);
}

bool SctpIo::timerFired(plat::Timer* timer) {
  owner_.check("SctpIo::timerFired");
  if (timer == &readableTimer) {
    if (!handler) return false;
    try {
      handler->ioReadable(this);
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      sctpIoLog.error("Read error: %s", plat::ExceptionText(e).c_str());
      // Other handler errors end the connection without flushing, telling the handler if it is
      // still set.
      shutdown(false, handler != nullptr);
    }
  } else if (timer == &writableTimer) {
    if (!handler) return false;
    // The first writable event delivered while established marks the connection as reported to the
    // owner.
    if (state == kEstablished) establishedReported = true;
    try {
      handler->ioWritable(this);
    } catch (plat::Exception& e) {
      sctpIoLog.error("Write error: %s", plat::ExceptionText(e).c_str());
      shutdown(false, handler != nullptr);
    }
  } else if (timer == &peerClosedTimer) {
    // The peer close is delivered at most once.
    if (!handler || peerCloseTold) return false;
    peerCloseTold = true;
    try {
      handler->ioPeerClosed(this);
    } catch (plat::Exception& e) {
      sctpIoLog.error("Peer close error: %s", plat::ExceptionText(e).c_str());
      shutdown(false, handler != nullptr);
    }
  } else if (timer == &closeTimer) {
    sctpIoLog.debug("shutdown complete %p", static_cast<void*>(this));
    if (handler) {
      try {
        handler->ioShutdown(this);
      } catch (plat::Exception& e) {
        sctpIoLog.error("Shutdown error: %s", plat::ExceptionText(e).c_str());
      }
    }
    // The association ends here; nothing after this line touches a member.
    delete this;
  } else if (timer == &initTimer || timer == &cookieTimer) {
    // A single handler serves both handshake timers, told which one fired.
    handleHandshakeTimer(timer == &initTimer);
  } else if (timer == &shutdownTimer) {
    handleShutdownTimer();
  } else if (timer == &shutdownGuardTimer) {
    handleShutdownGuardTimer();
  } else if (timer == &heartbeatTimer) {
    handleHeartbeatTimer();
  }
  return false;
}

}  // namespace io
