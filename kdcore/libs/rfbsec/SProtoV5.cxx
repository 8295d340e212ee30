/*
 * Runs the server side of versions 5 and 6 as a state machine over framed input. Each message
 * starts at idleStep, typeStep reads its 16-bit type and picks a step by secState_, and finishStep
 * drops any unread rest and returns to idle. secState_ moves in order: the cipher-suite choice,
 * the cipher's key exchange and digests, the authentication sub-protocol, an optional key
 * renegotiation, then the post-authentication messages. The cipher and the sub-protocol call back
 * into this object (keyExchangeComplete, verified, authenticated), and those calls advance
 * secState_. If authentication finishes while a message is still open, processMsg completes it
 * once that message ends.
 */
#include <rfbsec/SProtoV5.h>

#include <rfb/SConnection.h>
#include <rfbsec/RfbSecTexts.h>
#include <rfbsec/SecurityFactory.h>
#include <rfbsec/cipherSuites.h>

#include <crypto/RandomStream.h>
#include <kdauth/SSession.h>
#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("SProtoV5");
  return log;
}

}  // namespace

// The comma expression registers the translations before loc::tr looks up the text, since the base
// initialiser runs before any constructor body.
NoMatchingCipherSuites::NoMatchingCipherSuites()
    : ConnClose((rfbsec::registerTranslations(), loc::tr("rfb_sprotov5_nomatchingciphersuites")),
                "NoMatchingCipherSuites", 13) {}

const char* SProtoV5Up::secStateName(int state) {
  static const char* const names[] = {
      "SecInit",     "SecExchange",   "SecSetKeys", "AuthProto", "AuthWaitingKeyExDone",
      "AuthSetKeys", "AuthCompleted", "PostAuth"};
  // Out-of-range values, e.g. 8 or -1, give "invalid" instead of reading outside the array.
  return state >= SecInit && state <= PostAuth ? names[state] : "invalid";
}

SProtoV5Up::SProtoV5Up(SConnection* c, std::unique_ptr<SMsgWriterV4> writer)
    : SProto(c), writer_(std::move(writer)), cf_(nullptr), framedIn_(c->inStream) {
  SConnCallback* scb = c->scb();
  // Both registries come from the connection's callback; with no callback both stay null and the
  // check below throws.
  cf_ = scb ? scb->getCipherFactory(c) : nullptr;
  kdauth::SAuthProtoFactory* apf = scb ? scb->getAuthProtoFactory(c) : nullptr;
  // A server without registries offers no version 5; a configuration fault, not a peer's.
  if (!cf_ || !apf) throw plat::Exception("no cipher factory or authentication protocol");
  // The sub-protocol gets this object as its callback, so it reads and writes through the framed
  // streams held here.
  auth_ = apf->create(this);
  is = &framedIn_;
  if (c->version.minor != 0) throw plat::ProtocolError("bad protocol version");
}

SProtoV5Up::~SProtoV5Up() {
  // These are released in a fixed order while framedIn_ and machine_, declared later, still exist:
  // first the sub-protocol holding this object as callback, then the cipher, then the writer.
  auth_.reset();
  cipher_.reset();
  writer_.reset();
}

bool SProtoV5Up::isIdle() const {
  // Idle means no message is open: either nothing runs, or the machine waits at idleStep for the
  // next frame.
  return !machine_.stateFn || machine_.stateFn == asHandler(&SProtoV5Up::idleStep);
}

bool SProtoV5Up::setStateHandler(Handler handler) {
  // A null handler means the current message is done, so it maps to finishStep; each step's
  // setHandler(nullptr) therefore ends its message.
  machine_.stateFn = handler ? handler : asHandler(&SProtoV5Up::finishStep);
  return true;
}

bool SProtoV5Up::processMsg() {
  // run returns false while a step needs more bytes; idleStep is the step used when no handler is
  // set, as after finishStep.
  const bool done = machine_.run(this, framedIn_, asHandler(&SProtoV5Up::idleStep));
  // authenticated() leaves AuthCompleted when it ran during an open message; the connection learns
  // security is complete only after that message has ended.
  if (done && secState_ == AuthCompleted) {
    secState_ = PostAuth;
    conn->securityComplete();
  }
  return done;
}

// --- reading one message ---------------------------------------------------------------------

bool SProtoV5Up::idleStep(rdr::InStream&) {
  // Returns false until the start of a frame can be read; the machine then waits for more input.
  if (!framedIn_.startMsg(false)) return false;
  machine_.stateFn = asHandler(&SProtoV5Up::typeStep);
  return true;
}

void SProtoV5Up::invalidType(const char* suffix) {
  // E.g. type 9 in PostAuth while the connection waits for ClientInit gives "invalid PostAuth/Init
  // message type 9".
  throw plat::ProtocolError().formatMessage("invalid %s%s message type %d", secStateName(secState_),
                                            suffix, msgType);
}

bool SProtoV5Up::typeStep(rdr::InStream& in) {
  msgType = in.readU16();
  // While the cipher awaits a digest nothing else is accepted, not even Close.
  if (cipher_ && cipher_->core().digestExpected()) {
    if (msgType != CipherCore::msgType) invalidType("/SecDigest");
    return setHandler(asHandler(&SProtoV5Up::digestStep));
  }
  // Close and Sync are valid in every state once no digest is pending.
  if (msgType == msgTypeClose) return setHandler(&SProtoV5Up::readClose);
  if (msgType == msgTypeSync) return setHandler(&SProtoV5Up::readSync);
  // Key-change messages are only taken once the first keys are set.
  if (secState_ >= SecSetKeys && msgType == CipherCore::msgType)
    return setHandler(asHandler(&SProtoV5Up::keyChangeStep));
  switch (secState_) {
    case SecInit:
      if (msgType == msgTypeSecInit) return setHandler(asHandler(&SProtoV5Up::secInitStep));
      break;
    case SecExchange:
      if (msgType == msgTypeSecExchange) return setHandler(asHandler(&SProtoV5Up::secExchangeStep));
      break;
    case AuthProto:
      // During authentication every type belongs to the sub-protocol, which judges it itself.
      return setHandler(asHandler(&SProtoV5Up::authMsgStep));
    case PostAuth:
      if (msgType == msgTypeEnableExtension) return setHandler(&SProtoV5Up::readEnableExtension);
      if (msgType == msgTypeExtensionMsg) return setHandler(&SProtoV5Up::readExtensionMsg);
      // While extensions are initialised only the two extension messages above pass.
      if (conn->state == SConnection::stateInitialisingExtensions) invalidType("/InitExts");
      if (conn->state == SConnection::stateWaitingForInit) {
        if (msgType == msgTypeClientInit) return setHandler(asHandler(&SProto::readInitData));
        invalidType("/Init");
      }
      // Only a fully initialised connection takes version-specific and regular types; anything
      // else falls to the final invalidType.
      if (conn->state == SConnection::stateInitialised &&
          (processExtraMsg(msgType) || getMsgHandler(msgType)))
        return true;
      break;
    default:
      break;
  }
  invalidType("");
}

bool SProtoV5Up::finishStep(rdr::InStream&) {
  // Drops whatever the step left unread, so a step may stop early without upsetting the next
  // frame; the cleared handler sends the next message to idleStep.
  framedIn_.skipMsg();
  framedIn_.endMsg();
  messageDone();
  machine_.stateFn = nullptr;
  return true;
}

bool SProtoV5Up::pausedStep(rdr::InStream&) {
  // Only a restored connection saved in the middle of a message gets here.
  throw plat::ProtocolError("unexpected data while security is paused");
}

// --- security --------------------------------------------------------------------------------

bool SProtoV5Up::secInitStep(rdr::InStream& in) {
  SCipher::Cookie clientCookie;
  // The whole SecInit body is read before any check: cookie, suite list, order flag, PSK hints.
  in.readBytes(clientCookie, sizeof clientCookie);
  SecNums clientSuites;
  clientSuites.read(in);
  const bool clientOrder = in.readU8() != 0;
  PskHints hints = readPskHints(in);
  if (clientSuites.empty()) throw plat::ProtocolError("no cipher suites offered");

  SecNums serverSuites;
  // The server's usable suites depend on the client's PSK hints.
  cf_->usableSuites(serverSuites, hints, conn);
  for (std::uint32_t suite : clientSuites)
    vlog().debug("Client supports cipher suite %s [0x%04x]", cipherSuiteName(suite).c_str(), suite);
  // The list whose order wins is walked, and its first suite also in the other list is chosen.
  // E.g. client [A, B] and server [B, A] give A with the client's order, otherwise B.
  const SecNums& walk = clientOrder ? clientSuites : serverSuites;
  const SecNums& other = clientOrder ? serverSuites : clientSuites;
  std::uint32_t chosen = 0;
  bool found = false;
  for (std::uint32_t suite : walk) {
    if (other.contains(suite)) {
      chosen = suite;
      found = true;
      break;
    }
  }
  // No common suite closes with NoMatchingCipherSuites (code 13) rather than a protocol error.
  if (!found) throw NoMatchingCipherSuites();
  vlog().info("Choosing cipher suite %s [0x%04x] (algorithms: %s)", cipherSuiteName(chosen).c_str(),
              chosen, cipherSuiteLongName(chosen).c_str());

  SCipher::Cookie serverCookie;
  crypto::RandomStream().readBytes(serverCookie, sizeof serverCookie);
  rdr::OutStream& os = writer_->startMsg(msgTypeSecInit);
  os.writeBytes(serverCookie, sizeof serverCookie);
  // Only the low 16 bits of the suite number go on the wire.
  os.writeU16(static_cast<uint16_t>(chosen));
  // Not flushed yet: the reply leaves only after the cipher has been created and given both
  // cookies and the transcript.
  writer_->endMsg(false);

  secState_ = SecExchange;
  // The old cipher is dropped before the factory builds the new one.
  cipher_.reset();
  cipher_ = cf_->create(chosen, conn);
  // The transcript covers the client's suite list, order flag and hints as received, the offered
  // version and the choice.
  plat::MBuf<unsigned char> transcript = suiteNegotiationTranscript(
      conn->version, clientSuites, clientOrder, hints, conn->offeredVersion, chosen);
  cipher_->setCookies(clientCookie, serverCookie, hints, {transcript.size, transcript.buf});
  writer_->flush();
  return setHandler(nullptr);
}

bool SProtoV5Up::secExchangeStep(rdr::InStream& in) {
  // false means the cipher needs more of this message; the step reruns when more arrives.
  if (!cipher_->processSecExchange(in)) return false;
  return setHandler(nullptr);
}

void SProtoV5Up::keyExchangeComplete() {
  // The cipher calls this from inside its key exchange, which only SecExchange runs.
  PLAT_ASSERT_MSG(secState_ == SecExchange, "secState == SecExchange");
  secState_ = SecSetKeys;
}

void SProtoV5Up::startAuth() {
  secState_ = AuthProto;
  // The callback hears of the finished negotiation before the sub-protocol starts.
  if (SConnCallback* scb = conn->scb()) scb->securityNegotiated(conn);
  auth_->start();
}

bool SProtoV5Up::digestStep(rdr::InStream& in) {
  cipher_->core().verifyDigest(in, cipher_->peerIdentity());
  switch (secState_) {
    // The first digest after the key exchange. With a verifier, messages are suspended and this
    // message stays open at pausedStep until verified() finishes it; returning false stops the
    // machine.
    case SecSetKeys:
      if (SecVerifier* verifier = cipher_->verifier()) {
        conn->suspendMsgs(true);
        machine_.stateFn = asHandler(&SProtoV5Up::pausedStep);
        verifier->start(conn, this);
        return false;
      }
      startAuth();
      break;
    // A renegotiation requested while keys were still being negotiated starts now that their
    // digest has arrived.
    case AuthWaitingKeyExDone:
      secState_ = AuthSetKeys;
      cipher_->core().initiateRenegotiation();
      break;
    // The digest of the renegotiated keys ends security; processMsg then moves to PostAuth.
    case AuthSetKeys:
      secState_ = AuthCompleted;
      break;
    default:
      break;
  }
  return setHandler(nullptr);
}

void SProtoV5Up::verified() {
  // Completes what digestStep left open: authentication starts and the held digest message is
  // finished, and only then are messages resumed.
  startAuth();
  finishStep(framedIn_);
  framedIn_.setCheckpoint();
  conn->suspendMsgs(false);
}

bool SProtoV5Up::keyChangeStep(rdr::InStream& in) {
  cipher_->core().processKeyMessage(in);
  if (!cipher_->core().digestExpected()) return setHandler(nullptr);
  // The digest that follows is read under the new incoming keys.
  finishStep(in);
  // Switched only after the key message was ended, so that message itself was read under the old
  // keys.
  cipher_->switchIncomingKeys();
  return true;
}

// --- authentication --------------------------------------------------------------------------

bool SProtoV5Up::authMsgStep(rdr::InStream&) {
  // false while the sub-protocol waits for more of the message.
  if (!auth_->processMsg(msgType)) return false;
  return setHandler(nullptr);
}

plat::MBuf<unsigned char> SProtoV5Up::sessionId() {
  plat::SecretBytes id;
  // Before a cipher exists the session id is empty.
  if (cipher_) {
    rdr::Span s = cipher_->core().sessionId();
    id.assign(s.length, s.data);
  }
  return id;
}

void SProtoV5Up::authenticated(std::unique_ptr<kdauth::SSession> session) {
  // A missing session, or one without permissions, ends authentication with AuthDenied.
  if (!session || !session->hasPermissions()) throw kdauth::AuthDenied();
  conn->setSession(std::move(session));
  // With renegotiation requested, security ends only at the new keys' digest (AuthSetKeys in
  // digestStep). If a key exchange is under way, the renegotiation waits for its digest.
  if (SConnCallback* scb = conn->scb(); scb && scb->renegotiateAfterAuth(conn)) {
    if (cipher_->core().inKeyNegotiation()) {
      secState_ = AuthWaitingKeyExDone;
    } else {
      secState_ = AuthSetKeys;
      cipher_->core().initiateRenegotiation();
    }
    return;
  }
  // Outside a message the connection hears at once; inside one, processMsg tells it when the
  // message ends.
  if (isIdle()) {
    secState_ = PostAuth;
    conn->securityComplete();
  } else {
    secState_ = AuthCompleted;
  }
}

const io::PropertySet& SProtoV5Up::ioOptions() {
  return conn->ioOptions();
}

io::Io* SProtoV5Up::io() {
  return conn->transport.get();
}

void SProtoV5Up::authClose(const ConnClose& reason) {
  conn->close(reason);
}

void SProtoV5Up::authCloseEx(const plat::Exception& e) {
  conn->closeOnException(e);
}

void SProtoV5Up::authenticationComplete() {
  vlog().debug("Offering empty auth list (auth completed)");
  rdr::OutStream& os = writer_->startMsg(msgTypeAuth);
  // An auth message with a zero byte and a zero count is the empty list sent once authentication
  // is over; endMsg(true) flushes it.
  os.writeU8(0);
  os.writeU16(0);
  writer_->endMsg(true);
  if (cipher_) cipher_->authCompleted();
}

void SProtoV5Up::sendClose(const ConnClose& reason) {
  // Reasons without codeTellPeer send nothing.
  if (!(reason.code & ConnClose::codeTellPeer)) return;
  const bool authenticatedState = conn->state >= SConnection::stateWaitingForInit &&
                                  conn->state <= SConnection::stateInitialised;
  // Outside the authenticated states, a reason not marked codeShowText goes out as a generic
  // AuthError, so e.g. a failed key exchange shows the client no detail.
  if (!authenticatedState && !(reason.code & ConnClose::codeShowText))
    writer_->writeClose(kdauth::AuthError());
  else
    writer_->writeClose(reason);
}

// --- streams and state transfer --------------------------------------------------------------

void SProtoV5Up::inStreamAttached() {
  framedIn_.setUnderlying(conn->inStream);
}

void SProtoV5Up::outStreamAttached() {
  writer_->setUnderlying(conn->outStream);
}

void SProtoV5Up::serializeOut(rdr::OutStream& os) {
  // Busy is saved so that a restore made mid-message can refuse the rest of that message.
  os.writeU8(isIdle() ? 0 : 1);
  os.writeU32(static_cast<uint32_t>(secState_));
  os.writeU8(cipher_ ? 1 : 0);
  if (cipher_) {
    os.writeU32(cipher_->number());
    cipher_->stateOut(os);
  }
}

void SProtoV5Up::serializeIn(rdr::InStream& is) {
  // A connection saved mid-message resumes at pausedStep, so any data for that message throws.
  if (is.readU8()) machine_.stateFn = asHandler(&SProtoV5Up::pausedStep);
  const uint32_t state = is.readU32();
  // The states run from 0 to 7; anything higher is rejected.
  if (state > PostAuth) throw plat::ProtocolError().formatMessage("bad security state %u", state);
  secState_ = static_cast<int>(state);
  if (is.readU8()) {
    const uint32_t suite = is.readU32();
    cipher_.reset();
    // The cipher is rebuilt from its suite number, then reads its own saved state.
    cipher_ = cf_->create(suite, conn);
    if (!cipher_) throw plat::Exception("SCipher could not be unserialized");
    cipher_->stateIn(is);
    vlog().info("Using cipher suite %s [0x%04x]", cipher_->name().c_str(), cipher_->number());
  } else {
    vlog().info("Using cipher suite %s [0x%04x]", "<none>", 0u);
  }
}

// --- the factory -----------------------------------------------------------------------------

std::unique_ptr<SProto> SProtoV5Factory::create(SConnection* conn) {
  auto writer = std::make_unique<SMsgWriterV5>(conn, conn->outStream);
  return std::make_unique<SProtoV5>(conn, std::move(writer));
}

Version SProtoV5Factory::supportedVersion(SConnection* conn) {
  // Without a cipher registry the protocol object could not even be built.
  SCipherFactoryMgr* cf = conn->scb() ? conn->scb()->getCipherFactory(conn) : nullptr;
  if (!cf) return Version();
  // Before a version is agreed, 5.0 is offered without checking suites.
  if (conn->version.isNull()) return Version(5, 0);
  SecNums suites;
  cf->supportedSuites(suites, conn->ioOptions());
  // Afterwards 5.0 is offered only if some suite is supported under the connection's I/O options.
  return suites.empty() ? Version() : Version(5, 0);
}

}  // namespace rfb
