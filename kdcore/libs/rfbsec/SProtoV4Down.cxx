/*
 * Runs the server's security handshake and message reading for protocol versions 3 and 4.
 * SProtoV4Down offers the configured and extension security types, takes the client's choice (or
 * picks one itself for 3.3), drives the chosen type through a state machine and reports failures
 * in the form each version expects. SProtoV3 reads unframed messages with an 8-bit type; SProtoV4
 * reads framed messages with a 16-bit type. The factories adjust the asked minor version, and
 * serializeOut/serializeIn carry the chosen type to another process.
 */
#include <rfbsec/SProtoV4Down.h>

#include <rfb/SConnection.h>
#include <rfbsec/RfbSecTexts.h>
#include <rfbsec/SProtoV5.h>
#include <rfbsec/secTypes.h>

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
  static plat::LogSrc log("SProtoV4Down");
  return log;
}

const Version kVersion33(3, 3);
const Version kVersion38(3, 8);

// Registers the catalogue before each lookup, so a key resolves even if nothing registered it
// earlier.
const char* translated(const char* key) {
  rfbsec::registerTranslations();
  return loc::tr(key);
}

}  // namespace

SProtoV4Down::SProtoV4Down(SConnection* c) : SProto(c) {}

SProtoV4Down::~SProtoV4Down() = default;

// Without a connection callback there is no factory, and start refuses the connection.
SSecTypeFactoryMgr* SProtoV4Down::secTypeFactory() {
  return conn->scb() ? conn->scb()->getSecTypeFactory(conn) : nullptr;
}

const io::PropertySet& SProtoV4Down::ioOptions() {
  return conn->ioOptions();
}

io::Io* SProtoV4Down::io() {
  return conn->transport.get();
}

// Always throws, so code after a refuse call never runs.
void SProtoV4Down::refuse(const char* reason) {
  throw ConnClose(reason, "ConnFailed", 13);
}

// --- offering and choosing -------------------------------------------------------------------

void SProtoV4Down::start() {
  if (conn->invalidVersionAsked)
    vlog().info("Client asked for invalid protocol version %s, assuming compatibility with %s",
                conn->peerVersion.str().c_str(), conn->version.str().c_str());
  SSecTypeFactoryMgr* factory = secTypeFactory();
  if (!factory) refuse("Unsupported protocol version");
  // Fills the list with the configured types, then appends the connection's extension types.
  factory->supportedTypes(secTypes_, &flowNames_, conn->ioOptions());
  for (int type : conn->extensionSecTypes())
    secTypes_.push_back(static_cast<std::uint32_t>(type));

  rdr::OutStream& os = *conn->outStream;
  // Version 3.3 lets the server choose: it writes the chosen type as a 32-bit word, preferring 1
  // over 2, and no choice message follows.
  if (conn->version == kVersion33) {
    if (secTypes_.contains(1)) {
      os.writeU32(1);
      os.flush();
      choose(1);
    } else if (secTypes_.contains(2)) {
      os.writeU32(2);
      choose(2);
    } else {
      refuse(translated("rfb_sprotov4down_no_3_3_sec_type"));
    }
    return;
  }
  // An empty list refuses with one of two messages; the PSK one is used only when PSK is required,
  // a version above 4 was offered and the peer is below 5.
  if (secTypes_.empty()) {
    if (conn->hasIoOption("requiresPsk") && conn->offeredVersion.major > 4 &&
        conn->peerVersion.major < 5)
      refuse(translated("rfb_sprotov4down_psk_peerversion"));
    refuse(translated("rfb_sprotov4down_no_sec_types"));
  }
  // The count goes out as one byte and each type as one byte, hence both limits.
  PLAT_ASSERT_MSG(secTypes_.size() < 256, "secTypes.size() < 256");
  secState_ = SecOffered;
  os.writeU8(static_cast<uint8_t>(secTypes_.size()));
  for (std::uint32_t type : secTypes_) {
    PLAT_ASSERT_MSG(type <= 255, "i >= 0 && i <= 255");
    os.writeU8(static_cast<uint8_t>(type));
  }
  os.flush();
  // The client answers with one type byte, read by choiceStep.
  secMachine_.stateFn = asHandler(&SProtoV4Down::choiceStep);
}

// A type outside the offered list is a protocol error; the list is cleared once a valid one is
// chosen.
bool SProtoV4Down::choiceStep(rdr::InStream& in) {
  const int type = in.readU8();
  vlog().debug("processing security type message");
  if (!secTypes_.contains(static_cast<std::uint32_t>(type)))
    throw plat::ProtocolError().formatMessage("Requested security type %d not offered", type);
  secTypes_.clear();
  vlog().info("Client requests security type %s(%d)", secTypeName(type).c_str(), type);
  choose(static_cast<std::uint32_t>(type));
  return true;
}

// Moves to secMsgStep, so the chosen type handles all following security input.
void SProtoV4Down::choose(std::uint32_t type) {
  secType_.reset();
  secType_ = secTypeFactory()->create(type, conn);
  secState_ = SecDone;
  if (SConnCallback* scb = conn->scb()) scb->securityNegotiated(conn);
  secMachine_.stateFn = asHandler(&SProtoV4Down::secMsgStep);
}

// processMsg false means the type needs more input. On completion a session with permissions is
// required; the null state ends the machine before securityComplete.
bool SProtoV4Down::secMsgStep(rdr::InStream&) {
  vlog().debug("processing security message");
  if (!secType_->processMsg()) return false;
  kdauth::SSession* session = conn->getSession();
  if (!session || !session->hasPermissions()) throw kdauth::AuthDenied();
  secMachine_.stateFn = nullptr;
  conn->securityComplete();
  return true;
}

// Returns false once the machine is finished. Protocol errors get the state name and the current
// step appended before they propagate.
bool SProtoV4Down::processSecurityMsg() {
  if (!secMachine_.stateFn) return false;
  const char* step = secMachine_.stateFn == asHandler(&SProtoV4Down::choiceStep)
                         ? "the client's choice of security type"
                         : "the security type's messages";
  try {
    return secMachine_.processState(this, *conn->inStream);
  } catch (plat::ProtocolError& e) {
    nameState(e, step);
    throw;
  }
}

void SProtoV4Down::nameState(plat::ProtocolError& e, const char* step) const {
  e.formatMessage(" (in state %s, %s)", SConnection::stateName(conn->state), step);
}

// Before 3.8 one byte is tolerated while querying. Example: 3.7 gives tolerated 1, so 2 available
// bytes are an error and 1 is not.
bool SProtoV4Down::processQueryMsg() {
  const int tolerated = conn->version < kVersion38 ? 1 : 0;
  if (conn->inStream->check(false, tolerated + 1))
    throw plat::ProtocolError("Bogus data from client while querying");
  return false;
}

// Before 3.8 input resumes here, and type 1 gets no result word; every other case writes the
// 32-bit 0 result.
void SProtoV4Down::authenticationComplete() {
  createWriter();
  if (conn->version < kVersion38) {
    conn->suspendMsgs(false);
    if (secType_ && secType_->number() == 1) return;
  }
  conn->outStream->writeU32(0);
  conn->outStream->flush();
}

// Writes only when the peer should be told, no type list is outstanding, and the state is security
// or querying.
void SProtoV4Down::sendClose(const ConnClose& reason) {
  if (!(reason.code & ConnClose::codeTellPeer) || (reason.code & ConnClose::codeFlag2)) return;
  if (secState_ == SecOffered) return;
  if (conn->state != SConnection::stateSecurity && conn->state != SConnection::stateQuerying)
    return;
  rdr::OutStream& os = *conn->outStream;
  const bool nothingOffered = secState_ == SecNone;
  // After a chosen type the failure goes as result 1; otherwise as an empty choice, 32-bit for 3.3
  // and an 8-bit count 0 otherwise.
  if (secState_ == SecDone)
    os.writeU32(1);
  else if (conn->version == kVersion33)
    os.writeU32(0);
  else
    os.writeU8(0);
  // The reason string follows only when nothing was offered or from 3.8 on; without codeShowText
  // it is the generic authentication error.
  if (nothingOffered || conn->version >= kVersion38) {
    const char* reasonText =
        (reason.code & ConnClose::codeShowText)
            ? reason.text()
            : (kdauth::registerTranslations(), loc::tr("kdauth_error_auth_error"));
    conn->writeStringWire(os, reasonText);
  }
  os.flush();
}

// --- state transfer --------------------------------------------------------------------------

void SProtoV4Down::serializeOut(rdr::OutStream& os) {
  // Writes a presence byte, then the type number and the type's own state.
  PLAT_ASSERT_MSG(secState_ == SecDone, "secState == SecDone");
  os.writeU8(secType_ ? 1 : 0);
  if (secType_) {
    os.writeU32(secType_->number());
    secType_->serializeOut(os);
  }
}

// A zero presence byte leaves no type. The writer is recreated only when the connection is between
// waiting for init and initialised.
void SProtoV4Down::serializeIn(rdr::InStream& is) {
  secState_ = SecDone;
  if (!is.readU8()) return;
  secMachine_.stateFn = nullptr;
  const std::uint32_t type = is.readU32();
  SSecTypeFactoryMgr* factory = secTypeFactory();
  secType_.reset();
  if (factory) secType_ = factory->create(type, conn);
  if (!secType_) throw plat::Exception("SSecType could not be unserialized");
  secType_->serializeIn(is);
  vlog().info("Using security type %s(%d)", secType_->name().c_str(), static_cast<int>(type));
  if (conn->state >= SConnection::stateWaitingForInit &&
      conn->state <= SConnection::stateInitialised)
    createWriter();
}

// --- version 3 -------------------------------------------------------------------------------

void SProtoV3::createWriter() {
  writer_ = std::make_unique<SMsgWriterV3>(conn, conn->outStream);
}

void SProtoV3::inStreamAttached() {
  is = conn->inStream;
}

void SProtoV3::outStreamAttached() {
  if (writer_) writer_->setOutStream(conn->outStream);
}

// A null handler means the message body is done, so the machine moves to finishStep.
bool SProtoV3::setStateHandler(Handler handler) {
  machine_.stateFn = handler ? handler : asHandler(&SProtoV3::finishStep);
  return true;
}

// The init message is one shared-flag byte; nothing is read until it is there.
bool SProtoV3::processInitMsg() {
  rdr::InStream& in = *conn->inStream;
  if (!in.check(false, 1)) return false;
  const bool shared = in.readU8() != 0;
  in.setCheckpoint();
  conn->clientInit(shared);
  return true;
}

// Version 3 has no init extensions, so any byte in that state is an error.
bool SProtoV3::processInitExtsMsg() {
  if (conn->inStream->check(false, 1)) throw plat::ProtocolError("invalid RFB 3 init exts message");
  return false;
}

bool SProtoV3::processMsg() {
  try {
    return machine_.run(this, *conn->inStream, asHandler(&SProtoV3::typeStep));
  } catch (plat::ProtocolError& e) {
    nameState(e, stepName());
    throw;
  }
}

// Names the machine's position for error messages.
const char* SProtoV3::stepName() const {
  if (machine_.stateFn == asHandler(&SProtoV3::typeStep)) return "message type";
  if (machine_.stateFn == asHandler(&SProtoV3::finishStep)) return "message end";
  return "message body";
}

// Only types with a registered handler are accepted.
bool SProtoV3::typeStep(rdr::InStream& in) {
  msgType = in.readU8();
  if (!getMsgHandler(msgType))
    throw plat::ProtocolError().formatMessage("invalid message type %d", msgType);
  return true;
}

bool SProtoV3::finishStep(rdr::InStream&) {
  messageDone();
  machine_.stateFn = nullptr;
  return true;
}

// --- version 4 -------------------------------------------------------------------------------

SProtoV4::SProtoV4(SConnection* c) : SProtoV4Down(c), framedIn_(c->inStream) {}

bool SProtoV4::extensionMessagesAllowed() {
  return conn->state == SConnection::stateInitialised;
}

void SProtoV4::createWriter() {
  is = &framedIn_;
  writer_ = std::make_unique<SMsgWriterV4>(conn, conn->outStream);
}

// The framed stream always follows the new stream, but during security input is read from it
// directly.
void SProtoV4::inStreamAttached() {
  framedIn_.setUnderlying(conn->inStream);
  if (conn->state == SConnection::stateSecurity) is = conn->inStream;
}

void SProtoV4::outStreamAttached() {
  if (writer_) writer_->setUnderlying(conn->outStream);
}

bool SProtoV4::setStateHandler(Handler handler) {
  machine_.stateFn = handler ? handler : asHandler(&SProtoV4::finishStep);
  return true;
}

// Every message starts at startStep, reading from the framed stream.
bool SProtoV4::processMsg() {
  try {
    return machine_.run(this, framedIn_, asHandler(&SProtoV4::startStep));
  } catch (plat::ProtocolError& e) {
    nameState(e, stepName());
    throw;
  }
}

const char* SProtoV4::stepName() const {
  if (!machine_.stateFn || machine_.stateFn == asHandler(&SProtoV4::startStep))
    return "message header";
  if (machine_.stateFn == asHandler(&SProtoV4::typeStep)) return "message type";
  if (machine_.stateFn == asHandler(&SProtoV4::finishStep)) return "message end";
  return "message body";
}

// Waits until the framed stream can start a message.
bool SProtoV4::startStep(rdr::InStream&) {
  if (!framedIn_.startMsg(false)) return false;
  machine_.stateFn = asHandler(&SProtoV4::typeStep);
  return true;
}

// Enable-extension, extension and close messages are accepted in any state; others depend on the
// connection state.
bool SProtoV4::typeStep(rdr::InStream& in) {
  msgType = in.readU16();
  switch (msgType) {
    case msgTypeEnableExtension:
      return setHandler(&SProtoV4::readEnableExtension);
    case msgTypeExtensionMsg:
      return setHandler(&SProtoV4::readExtensionMsg);
    case msgTypeClose:
      return setHandler(&SProtoV4::readClose);
    default:
      break;
  }
  switch (conn->state) {
    case SConnection::stateWaitingForInit:
      if (msgType == msgTypeClientInit) return setHandler(asHandler(&SProto::readInitData));
      throw plat::ProtocolError().formatMessage("invalid init message type %d", msgType);
    case SConnection::stateInitialisingExtensions:
      throw plat::ProtocolError().formatMessage("invalid init exts message type %d", msgType);
    default:
      if (getMsgHandler(msgType)) return true;
      if (msgType == msgTypeSync) return setHandler(&SProtoV4::readSync);
      throw plat::ProtocolError().formatMessage("invalid message type %d", msgType);
  }
}

// Skips whatever the handler left unread so the next frame starts cleanly.
bool SProtoV4::finishStep(rdr::InStream&) {
  framedIn_.skipMsg();
  framedIn_.endMsg();
  messageDone();
  machine_.stateFn = nullptr;
  return true;
}

// With a writer in the init-to-initialised states, the close goes as a version-4 message;
// otherwise the version-3 style is used.
void SProtoV4::sendClose(const ConnClose& reason) {
  if (writer_ && conn->state >= SConnection::stateWaitingForInit &&
      conn->state <= SConnection::stateInitialised) {
    if (reason.code & ConnClose::codeTellPeer) writer_->writeClose(reason);
    return;
  }
  SProtoV4Down::sendClose(reason);
}

// --- factories -------------------------------------------------------------------------------

std::unique_ptr<SProto> SProtoV3Factory::create(SConnection* conn) {
  auto proto = std::make_unique<SProtoV3>(conn);
  const int minor = conn->version.minor;
  // Maps the minor version to 8, 7 or 3: 3.5 becomes 3.3 and 3.9 becomes 3.8, both flagged as
  // invalid requests, while 3.7 stays.
  const int served = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
  if (served != minor) {
    conn->version.minor = served;
    conn->invalidVersionAsked = true;
  }
  return proto;
}

std::unique_ptr<SProto> SProtoV4Factory::create(SConnection* conn) {
  // Only 4.0 and 4.1 are served.
  if (conn->version.minor > 1) throw plat::ProtocolError("bad protocol version");
  return std::make_unique<SProtoV4>(conn);
}

// The factories are function statics so their addresses stay valid after registration.
void registerProtoFactories() {
  static SProtoV3Factory v3;
  static SProtoV4Factory v4;
  static SProtoV5Factory v5;
  SConnection::registerProtoFactory(3, &v3);
  SConnection::registerProtoFactory(4, &v4);
  SConnection::registerProtoFactory(5, &v5);
}

}  // namespace rfb
