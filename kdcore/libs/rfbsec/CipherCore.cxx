/*
 * Implements the cipher core's key schedule and its control-message-22 state machine. setCookies
 * fixes both cookies and starts the transcript. establish turns the exchange's shared secret into
 * two equal per-direction masters and a session id. Each end's first final step and digest
 * (sendFinal, processKeyMessage, verifyDigest) then confirm the keys. After that either end can
 * renegotiate, which replaces a direction's master through newMaster and resets its count; every
 * derived value passes through derive, and stateOut/stateIn carry the whole state to another
 * process.
 */
#include <rfbsec/CipherCore.h>

#include <rfb/MsgWriter.h>
#include <rfbsec/cipherSuites.h>

#include <crypto/Hmac.h>
#include <crypto/RandomStream.h>
#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstring>
#include <limits>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("CipherCore");
  return log;
}

// Values of the byte after the message type in message 22; Level is only read here, never written.
enum Subtype { KeyStep = 0, Level = 1, Digest = 2 };

// Views the buffer's bytes without copying, so the span is valid only while b lives and keeps its
// size.
rdr::Span span(const plat::MBuf<unsigned char>& b) {
  return {b.size, b.buf};
}

// Builds the grown buffer in a new SecretBytes and moves it into to, so growth never reallocates
// in place. A span of length 0 or less leaves to untouched. Example: 3 bytes plus 5 gives 8 bytes,
// the old 3 first.
void append(plat::MBuf<unsigned char>& to, rdr::Span bytes) {
  if (bytes.length <= 0) return;
  int old = to.size;
  plat::SecretBytes grown;
  grown.resize(old + bytes.length);
  if (old > 0) memcpy(grown.buf, to.buf, old);
  memcpy(grown.buf + old, bytes.data, bytes.length);
  to = std::move(grown);
}

}  // namespace

// explicit_bzero is not dropped as a dead store the way a plain memset can be, so cookie bytes are
// wiped at destruction.
CipherCore::Cookie::~Cookie() {
  explicit_bzero(bytes, sizeof bytes);
}

// hashBits_ is fixed from the suite once and selects the hash of every derive call.
CipherCore::CipherCore(std::uint32_t suite, bool isServer, CipherCoreCallback* callback)
    : suite_(suite),
      hashBits_(cipherSuiteHashBits(suite)),
      isServer_(isServer),
      callback_(callback) {}

CipherCore::~CipherCore() = default;

// own and peer are this end's and the other end's cookies whatever the role; cookieBlock puts them
// in protocol order. Any earlier transcript is replaced by the given one.
void CipherCore::setCookies(const std::uint8_t (&own)[cookieLen],
                            const std::uint8_t (&peer)[cookieLen], rdr::Span transcript) {
  memcpy(own_.bytes, own, cookieLen);
  memcpy(peer_.bytes, peer, cookieLen);
  transcript_.clear();
  append(transcript_, transcript);
}

// The role fixes the order: on the server own is the server half, so the block is the client
// cookie (bytes 0-31) then the server cookie (32-63) on both ends. Callers pass incomingOwn_
// instead of own_ to use this end's cookie as it stood when incoming keys last switched.
plat::MBuf<unsigned char> CipherCore::cookieBlock(const Cookie& own) const {
  plat::SecretBytes block;
  block.resize(2 * cookieLen);
  const Cookie& client = isServer_ ? peer_ : own;
  const Cookie& server = isServer_ ? own : peer_;
  memcpy(block.buf, client.bytes, cookieLen);
  memcpy(block.buf + cookieLen, server.bytes, cookieLen);
  return block;
}

// The label (and count) is the salt, the master or secret the input keying material, the
// cookie block and its tail the info.
plat::MBuf<unsigned char> CipherCore::derive(const char* label, const std::uint32_t* count,
                                             int length, const plat::MBuf<unsigned char>& ikm,
                                             const Cookie& own, rdr::Span tail) const {
  plat::SecretBytes salt;
  int labelLen = static_cast<int>(strlen(label));
  salt.resize(labelLen + (count ? 4 : 0));
  memcpy(salt.buf, label, labelLen);
  // The count is appended big-endian, so count 1 gives the label followed by 00 00 00 01. A null
  // count leaves the bare label, as for masters and the session id.
  if (count) {
    salt.buf[labelLen] = static_cast<unsigned char>(*count >> 24);
    salt.buf[labelLen + 1] = static_cast<unsigned char>(*count >> 16);
    salt.buf[labelLen + 2] = static_cast<unsigned char>(*count >> 8);
    salt.buf[labelLen + 3] = static_cast<unsigned char>(*count);
  }
  // The info is the 64-byte cookie block followed by tail: the session id for keys and renewed
  // masters, the transcript for digests, nothing for the first master and session id.
  plat::MBuf<unsigned char> info = cookieBlock(own);
  append(info, tail);
  return crypto::hkdf(hashBits_, length, span(salt), span(ikm), span(info));
}

// The session id is the info's tail, so both ends must hold the same own/peer cookie pair when
// renewing a direction for the masters to match.
plat::MBuf<unsigned char> CipherCore::newMaster(const plat::MBuf<unsigned char>& old,
                                                const Cookie& own) const {
  return derive("RfbMasterSecret", nullptr, masterLen, old, own, span(sessionId_));
}

// The exchange values join the transcript first, so the first digests cover them. Both masters
// start equal and diverge only through renegotiation. The session id comes from the master with an
// empty tail, so it depends only on the secret and the cookies.
void CipherCore::establish(rdr::Span sharedSecret, rdr::Span exchangeValues) {
  append(transcript_, exchangeValues);
  plat::SecretBytes secret;
  secret.assign(sharedSecret.length, sharedSecret.data);
  outgoingMaster_ = derive("RfbMasterSecret", nullptr, masterLen, secret, own_, {});
  incomingMaster_ = outgoingMaster_;
  sessionId_ = derive("RfbSessionId", nullptr, sessionIdLen, outgoingMaster_, own_, {});
  vlog().debug("Established unauthenticated shared secret, session id = %s",
               plat::hexEncode(sessionId_).c_str());
}

plat::MBuf<unsigned char> CipherCore::keyingMaterial(int length, Direction direction,
                                                     KeyUse use) const {
  // Maps this end's direction to the protocol's: true for the server's outgoing and the client's
  // incoming keys, so both ends of one direction pick the same label. Example: a client asking for
  // Incoming gives (false == false), true, the server label.
  bool serverToClient = (direction == Outgoing) == isServer_;
  const char* label;
  if (use == Stream)
    label = serverToClient ? "RfbServerKeyingMaterial" : "RfbClientKeyingMaterial";
  else
    label = serverToClient ? "RfbServerDgramKeyingMaterial" : "RfbClientDgramKeyingMaterial";
  // Each direction uses its own count, master and cookie: outgoing uses own_ as it is now,
  // incoming uses the incomingOwn_ snapshot.
  bool out = direction == Outgoing;
  return derive(label, out ? &outgoingCount_ : &incomingCount_, length,
                out ? outgoingMaster_ : incomingMaster_, out ? own_ : incomingOwn_,
                span(sessionId_));
}

// own true is this end's digest, made under outgoing master and count; false is the peer's,
// recomputed under the incoming ones. The label follows the role that made it, so sender and
// checker derive the same bytes.
plat::MBuf<unsigned char> CipherCore::digest(bool own) const {
  bool server = own == isServer_;
  const char* label = server ? "RfbServerDigest" : "RfbClientDigest";
  return derive(label, own ? &outgoingCount_ : &incomingCount_, digestLen,
                own ? outgoingMaster_ : incomingMaster_, own ? own_ : incomingOwn_,
                span(transcript_));
}

const char* CipherCore::outgoingCipherName() const {
  return recordCipherName(suite_, outgoingLevel_);
}

const char* CipherCore::incomingCipherName(int level) const {
  return recordCipherName(suite_, level);
}

// Writes subtype 0, the nonce flag, the final flag and, with withNonce, this end's 32-byte cookie.
// Flushing is left to the caller so sendFinal can send the step and digest in one flush.
void CipherCore::sendKeyStep(bool withNonce, bool final, bool flush) {
  MsgWriter& w = callback_->writer();
  rdr::OutStream& os = w.startMsg(msgType);
  os.writeU8(KeyStep);
  os.writeU8(withNonce ? 1 : 0);
  os.writeU8(final ? 1 : 0);
  if (withNonce) os.writeBytes(own_.bytes, cookieLen);
  w.endMsg(flush);
}

void CipherCore::sendFinal(rdr::Span nonce) {
  PLAT_ASSERT(nonce.length == 0 || nonce.length == cookieLen);
  // The pointer check skips the copy when the caller passes own_ itself, as processKeyMessage
  // does.
  if (nonce.length > 0 && nonce.data != own_.bytes) memcpy(own_.bytes, nonce.data, cookieLen);
  // The step is written before outgoingKeysChanged so it goes under the old keys, and the digest
  // after it so it goes under the new ones; only the digest's endMsg flushes.
  sendKeyStep(nonce.length > 0, true, false);
  callback_->outgoingKeysChanged();
  if (initialCookies_)
    vlog().debug(
        "Sending key establishment notification - changing outgoing encryption "
        "(algorithm: %s)",
        outgoingCipherName());
  plat::MBuf<unsigned char> d = digest(true);
  MsgWriter& w = callback_->writer();
  rdr::OutStream& os = w.startMsg(msgType);
  os.writeU8(Digest);
  os.writeBytes(d.buf, d.size);
  w.endMsg(true);
}

// Callers renew masters after this, since the cookie is part of derive's info.
void CipherCore::drawOwnCookie() {
  crypto::RandomStream random;
  random.readBytes(own_.bytes, cookieLen);
}

// own_ must already hold the new cookie, since newMaster uses it. Count 0 restarts the level
// sequence under the new master.
void CipherCore::renewOutgoing() {
  outgoingMaster_ = newMaster(outgoingMaster_, own_);
  outgoingCount_ = 0;
}

// Only the nonce goes out now; outgoing keys stay until the peer answers, handled by the
// SENT_NONCE branches of processKeyMessage.
void CipherCore::initiateRenegotiation() {
  PLAT_ASSERT(!inKeyNegotiation());
  vlog().debug("Initiating key renegotiation");
  drawOwnCookie();
  rekeyState_ = SENT_NONCE;
  sendKeyStep(true, false, true);
}

// Returns true only for a Level message. Each Level message advances the incoming count, so
// keyingMaterial yields fresh keys; a count at UINT32_MAX cannot advance and throws.
bool CipherCore::processKeyMessage(rdr::InStream& is) {
  int subtype = is.readU8();
  if (subtype == Level) {
    int level = is.readU8();
    if (initialCookies_) throw plat::ProtocolError("cipher not established");
    callback_->incomingLevelChanged(level);
    if (incomingCount_ == std::numeric_limits<std::uint32_t>::max())
      throw plat::ProtocolError("re-key needed");
    ++incomingCount_;
    if (level == incomingLevel_)
      vlog().debug("Received key refresh notification - changing incoming keys");
    else
      vlog().debug(
          "Received encryption change notification - changing incoming encryption "
          "(algorithm: %s)",
          incomingCipherName(level));
    incomingLevel_ = level;
    digestExpected_ = true;
    return true;
  }
  if (subtype != KeyStep) throw plat::ProtocolError("invalid subtype");

  int hasNonce = is.readU8();
  int final = is.readU8();
  // Each flag must be 0 or 1. peer_ is overwritten before the sequence check, so a rejected step
  // still replaces it.
  if (hasNonce > 1 || final > 1) throw plat::ProtocolError("bad key exchange sequence");
  if (hasNonce) is.readBytes(peer_.bytes, cookieLen);
  digestExpected_ = final;
  // Before the first digest only the peer's establishment step may come; a peer that sends
  // anything else must not reach an assertion.
  if (initialCookies_ && rekeyState_ != SENT_NF2_OR_LF)
    throw plat::ProtocolError("bad key exchange sequence");

  // The peer started a renegotiation: draw a cookie, renew outgoing with it and answer with a
  // final step carrying it. Incoming keys change only when the peer's nonce-less final arrives in
  // the last branch.
  if (rekeyState_ == IDLE && hasNonce && !final) {
    vlog().debug("Received key renegotiation request 1/2");
    drawOwnCookie();
    renewOutgoing();
    rekeyState_ = SENT_NF2_OR_LF;
    sendFinal({cookieLen, own_.bytes});
  } else if (rekeyState_ == SENT_NONCE && hasNonce && final) {
    vlog().debug("Received key renegotiation response - changing incoming keys");
    incomingOwn_ = own_;
    renewOutgoing();
    incomingMaster_ = newMaster(incomingMaster_, incomingOwn_);
    incomingCount_ = 0;
    rekeyState_ = IDLE;
    sendFinal({});
  } else if (rekeyState_ == SENT_NONCE && hasNonce && !final) {
    vlog().debug("Received key renegotiation request 1/2 [simultaneous request]");
    renewOutgoing();
    rekeyState_ = SENT_NF2_OR_LF;
    sendFinal({});
  } else if (rekeyState_ == SENT_NF2_OR_LF && !hasNonce && final) {
    incomingOwn_ = own_;
    if (initialCookies_) {
      vlog().debug(
          "Received key establishment notification - changing incoming encryption "
          "(algorithm: %s)",
          incomingCipherName(incomingLevel_));
    } else {
      vlog().debug("Received key renegotiation request 2/2 - changing incoming keys");
      incomingMaster_ = newMaster(incomingMaster_, incomingOwn_);
      incomingCount_ = 0;
    }
    rekeyState_ = IDLE;
  } else {
    throw plat::ProtocolError("bad key exchange sequence");
  }
  // A key step is never a level message.
  return false;
}

void CipherCore::verifyDigest(rdr::InStream& is, rdr::Span peerIdentity) {
  if (is.readU8() != Digest) throw plat::ProtocolError("digest message required");
  std::uint8_t received[digestLen];
  is.readBytes(received, digestLen);
  plat::MBuf<unsigned char> expected = digest(false);
  // The transcript is cleared before the comparison, so it is gone whether the check passes or
  // throws, and later digests cover an empty transcript. The comparison runs over all 32 bytes in
  // constant time.
  transcript_.clear();
  if (!plat::constTimeEqual(received, expected.buf, digestLen))
    throw plat::ProtocolError("security failure (digest mismatch)");
  callback_->digestVerified({digestLen, received});
  if (initialCookies_) {
    plat::String id = peerIdentity.length > 0
                          ? plat::hexEncode(peerIdentity.data, peerIdentity.length)
                          : plat::String("<anonymous>");
    vlog().debug("Established authentication for shared secret, peer id = %s", id.c_str());
  }
  // Ends the establishment: Level messages are accepted from now on, and later nonce-less finals
  // renew the incoming master.
  initialCookies_ = false;
  digestExpected_ = false;
}

// Layout of stateLen bytes: three cookies (96), digest flag and rekey state (2), two masters (96),
// two levels (2), two counts (8) and the session id (32), 236 in all.
void CipherCore::stateOut(rdr::OutStream& os) const {
  PLAT_ASSERT(!initialCookies_);
  os.writeBytes(own_.bytes, cookieLen);
  os.writeBytes(peer_.bytes, cookieLen);
  os.writeBytes(incomingOwn_.bytes, cookieLen);
  os.writeU8(digestExpected_ ? 1 : 0);
  os.writeU8(static_cast<std::uint8_t>(rekeyState_));
  os.writeBytes(incomingMaster_.buf, masterLen);
  os.writeBytes(outgoingMaster_.buf, masterLen);
  os.writeU8(static_cast<std::uint8_t>(incomingLevel_));
  os.writeU8(static_cast<std::uint8_t>(outgoingLevel_));
  os.writeU32(incomingCount_);
  os.writeU32(outgoingCount_);
  os.writeBytes(sessionId_.buf, sessionIdLen);
}

// Reads in stateOut's order. Only the digest flag and rekey state are range-checked, and those two
// fields are stored after everything else is read. The transcript is emptied and initialCookies_
// cleared because only established states are transferred.
void CipherCore::stateIn(rdr::InStream& is) {
  is.readBytes(own_.bytes, cookieLen);
  is.readBytes(peer_.bytes, cookieLen);
  is.readBytes(incomingOwn_.bytes, cookieLen);
  int digestExpected = is.readU8();
  int rekeyState = is.readU8();
  if (digestExpected > 1 || rekeyState > SENT_NF2_OR_LF)
    throw plat::ProtocolError("bad cipher state");
  is.readMBuf(incomingMaster_, masterLen);
  is.readMBuf(outgoingMaster_, masterLen);
  incomingLevel_ = is.readU8();
  outgoingLevel_ = is.readU8();
  incomingCount_ = is.readU32();
  outgoingCount_ = is.readU32();
  is.readMBuf(sessionId_, sessionIdLen);
  digestExpected_ = digestExpected;
  rekeyState_ = rekeyState;
  initialCookies_ = false;
  transcript_.clear();
}

}  // namespace rfb
