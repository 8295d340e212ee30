/*
 * Drives the server end of an RFB connection. sendVersion chooses the version to offer and writes
 * the greeting. readVersionMsg reads the client's version and builds the protocol object from the
 * factory registered for that major version. processMsg then passes each state's input to that
 * object. The protocol object calls back into securityComplete, clientInit and the client-message
 * methods, which move the state forward and forward to SConnCallback. close, serializeOut and
 * serializeIn end or transfer the connection. The factory registry and the ProtocolVersion
 * parameter are process-wide.
 */
#include <rfb/SConnection.h>

#include <rfb/Encoder.h>
#include <rfb/Proto.h>
#include <rfb/RfbTexts.h>
#include <rfb/SMsgWriter.h>

#include <kdauth/SSession.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cstdio>
#include <map>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("SConnection");
  return log;
}

// Runs at static initialisation so the parameter description below is in the catalogue; the value
// itself is unused.
[[maybe_unused]] const int gTexts = registerTranslations();

// "" means no fixed version, and sendVersion then offers the highest registered one; nullptr ends
// the list.
const char* kProtocolVersions[] = {"", "3.3", "3.7", "3.8", "4.0", "4.1", "5.0", "6.0", nullptr};
plat::EnumParameter protocolVersion("ProtocolVersion", plat::LocKey{"rfb_param_protocolversion"},
                                    "", kProtocolVersions);

// Built on first use, so the map exists even when a factory registers from another unit's static
// initialiser.
std::map<int, SProtoFactory*>& factories() {
  static std::map<int, SProtoFactory*> map;
  return map;
}

const Version kVersion4(4, 0);
const Version kVersion6(6, 0);

}  // namespace

SConnection::SConnection(SConnCallback* cb) : Connection(cb) {}

SConnection::~SConnection() {
  // Marked closed first; close and processMsg both treat a closed connection as finished.
  state = stateClosed;
  removeAllExtensions();
  session.reset();
  protoObj.reset();
}

const char* SConnection::stateName(int s) {
  static const char* const names[] = {
      "created",          "reading version",         "security",    "querying",
      "waiting for init", "initialising extensions", "initialised", "closed"};
  // Indexed by state: 7 gives "closed", and 8 or a negative value gives "invalid".
  return s >= 0 && s <= stateClosed ? names[s] : "invalid";
}

Proto* SConnection::proto() {
  return protoObj.get();
}

MsgWriter* SConnection::extensionWriter() {
  // Extension messages go out only in states 4 to 6; during security (2) or after close (7)
  // callers get null.
  if (state < stateWaitingForInit || state > stateInitialised) return nullptr;
  return msgWriter();
}

MsgWriter* SConnection::msgWriter() {
  return protoObj ? protoObj->msgWriter() : nullptr;
}

void SConnection::inStreamAttached() {
  if (protoObj) protoObj->inStreamAttached();
}

void SConnection::outStreamAttached() {
  if (protoObj) protoObj->outStreamAttached();
}

void SConnection::extensionsReady() {
  // If extensions finish before the client's initialisation, clientInit completes initialisation
  // instead.
  if (state == stateInitialisingExtensions) initialisationDone();
}

void SConnection::initialisationDone() {
  state = stateInitialised;
  protoObj->writeServerInit();
  vlog().debug("Initialisation done");
}

void SConnection::setSession(std::unique_ptr<kdauth::SSession> newSession) {
  session = std::move(newSession);
}

Version SConnection::highestVersion() {
  // The map is ordered by major, so this scans from the highest down. The first factory offering a
  // nonzero major wins: with factories 3, 4 and 6, where 6 offers (0,0), the result is 4's
  // version.
  for (auto i = factories().rbegin(); i != factories().rend(); ++i) {
    Version v = i->second->supportedVersion(this);
    if (v.major != 0) return v;
  }
  return Version();
}

void SConnection::registerProtoFactory(int major, SProtoFactory* factory) {
  // Registering an existing major replaces its factory; null removes it.
  if (factory)
    factories()[major] = factory;
  else
    factories().erase(major);
}

// --- the greeting ----------------------------------------------------------------------------

void SConnection::sendVersion() {
  // A version already set, for example by a restore, is kept. Otherwise "4.1" parses to 4.1; an
  // empty or unparsable setting leaves it null, and the clamp below then gives the highest.
  if (version.isNull()) {
    plat::String setting = protocolVersion.getValueString();
    if (setting.c_str() && *setting.c_str())
      sscanf(setting.c_str(), "%d.%d", &version.major, &version.minor);
    else
      version = highestVersion();
  }
  Version highest = highestVersion();
  // The clamp means a setting of 6.0 with highest 4.1 offers 4.1.
  if (version.isNull() || version > highest) version = highest;
  // If no factory offers anything, the version stays (0,0) and the assertion fails.
  PLAT_ASSERT_MSG(version.major >= 3, "version.major >= 3");
  writeVersion(*outStream, true);
  state = stateReadingVersion;
}

bool SConnection::readVersionMsg() {
  vlog().debug("reading protocol version");
  if (!readVersion(*inStream))
    throw plat::ProtocolError("reading version failed: not an RFB client?");
  // A higher major than offered is refused; a lower one is accepted if selectProto finds a factory
  // for it.
  if (version.major > offeredVersion.major)
    throw plat::ProtocolError().formatMessage("bad major version %d requested", version.major);
  // The checkpoint follows the version bytes, so later retries start after them.
  inStream->setCheckpoint();
  selectProto();
  state = stateSecurity;
  versionReceived();
  protoObj->start();
  return true;
}

void SConnection::selectProto() {
  plat::String v = version.str();
  vlog().info("Client needs protocol version %s", v.c_str());
  PLAT_ASSERT_MSG(cb, "cb");
  auto i = factories().find(version.major);
  if (i == factories().end())
    throw plat::ProtocolError().formatMessage("bad protocol version %s", v.c_str());
  // The previous object is destroyed before the factory builds the new one, as when serializeIn
  // selects again.
  protoObj.reset();
  protoObj = i->second->create(this);
}

bool SConnection::processMsg() {
  owner.check("rfb::SConnection");
  // Restores inProcessMsg on every exit, exceptions included, so a nested call leaves the outer
  // call's flag intact.
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{inProcessMsg, inProcessMsg};
  inProcessMsg = true;
  inputArrived();
  try {
    switch (state) {
      case stateReadingVersion:
        return readVersionMsg();
      case stateSecurity:
        return protoObj->processSecurityMsg();
      case stateQuerying:
        return protoObj->processQueryMsg();
      case stateWaitingForInit:
        return protoObj->processInitMsg();
      case stateInitialisingExtensions:
        return protoObj->processInitExtsMsg();
      case stateInitialised:
        return protoObj->processMsg();
      case stateClosed:
        return false;
      default:
        PLAT_ASSERT_MSG(false, "SConnection::processMsg: invalid state");
        return false;
    }
  } catch (rdr::BlockException&) {
    return false;
  }
}

// --- security, query, initialisation ---------------------------------------------------------

void SConnection::securityComplete() {
  vlog().debug("Security completed - querying");
  state = stateQuerying;
  // A false answer leaves the connection querying until authSuccess or a close. The state is
  // checked again because the callback may already have moved or closed it.
  if (cb && !scb()->queryConnection(this)) return;
  if (state == stateQuerying) successSteps();
}

void SConnection::authSuccess() {
  if (state == stateQuerying) successSteps();
}

void SConnection::requery() {
  if (cb && !scb()->queryConnection(this)) return;
  if (state == stateQuerying) successSteps();
}

void SConnection::successSteps() {
  // State 4 is set before authenticationComplete and the callbacks, so extensionWriter already
  // returns a writer for anything they send.
  state = stateWaitingForInit;
  vlog().info("Authentication successful");
  protoObj->authenticationComplete();
  if (cb) cb->authenticated(this);
  startExtensions();
}

void SConnection::clientInit(bool shared) {
  if (cb) scb()->clientInit(this, shared);
  // The callback may have closed the connection.
  if (state == stateClosed) return;
  notifyInitComplete();
  state = stateInitialisingExtensions;
  // If extensionState is already 2, initialisation ends here; otherwise extensionsReady ends it
  // later, in state 5.
  if (extensionState == 2) initialisationDone();
}

// --- client messages -------------------------------------------------------------------------

void SConnection::setPixelFormat(const PixelFormat& newPf) {
  Connection::setPixelFormat(newPf);
  // An explicit pixel format means the colour-map step in framebufferUpdateRequest never runs.
  colourMapSettled = true;
  if (cb) scb()->setPixelFormat(this, pf);
}

void SConnection::framebufferUpdateRequest(const Rect& r, bool incremental, bool withdraw) {
  // Only the first non-withdrawing request before any SetPixelFormat does this, and
  // colourMapNeeded is called only for a colour-mapped format.
  if (!colourMapSettled && !withdraw) {
    colourMapSettled = true;
    if (!pf.trueColour && cb) scb()->colourMapNeeded(this);
  }
  if (cb) scb()->framebufferUpdateRequest(this, r, incremental, withdraw);
}

void SConnection::keyEvent(uint32_t key, bool down) {
  if (cb) scb()->keyEvent(this, key, down);
}

void SConnection::pointerEvent(Point pos, int buttonMask, bool relative) {
  if (cb) scb()->pointerEvent(this, pos, buttonMask, relative);
}

void SConnection::setEncodings(std::span<const int32_t> encodings, bool cursorFlag) {
  const bool hadLocalCursor = supportsLocalCursor;
  peerEncs.assign(encodings.begin(), encodings.end());
  const bool v6 = version >= kVersion6;
  const bool v4 = version >= kVersion4;
  // Version 6 enables CopyRect and desktop resize without asking; earlier versions need them in
  // the list.
  useCopyRect = supportsDesktopResize = v6;
  supportsLocalCursor = cursorFlag;
  currentEncoding = losslessEncoding = cursorEncoding = 0;
  // From the last entry to the first, so the client's earlier choices win.
  for (auto i = encodings.rbegin(); i != encodings.rend(); ++i) {
    const int e = *i;
    if (e == encodingCopyRect) {
      useCopyRect = true;
    } else if (e == pseudoEncodingDesktopSize) {
      supportsDesktopResize = true;
    } else if (e == pseudoEncodingCursor) {
      supportsLocalCursor = true;
    } else if (e == pseudoEncodingCursorWithAlpha) {
      supportsLocalCursor = true;
      cursorEncoding = e;
    } else if (e == pseudoEncodingCursorWithAlphaOld && v4) {
      supportsLocalCursor = true;
      if (cursorEncoding == 0) cursorEncoding = e;
    } else if (Encoder::isRegistered(e)) {
      currentEncoding = e;
      if (encodingIsLossless(e)) losslessEncoding = e;
    }
  }
  if (!v6) {
    // A list can hold 65535 entries: formatted only when logged, and no further than a line.
    if (vlog().admits(plat::LogSrc::kInfo))
      vlog().info("Encodings %s", encodingsToString(encodings, plat::LogSrc::kMaxMessage).c_str());
    // Below version 6 the owner may override the choice; a negative answer keeps the client's.
    int preferred = cb ? scb()->preferredEncoding(this, encodings) : -1;
    if (preferred >= 0) {
      currentEncoding = preferred;
      vlog().info("Using server preferred encoding");
    }
    vlog().info("Current encoding %s", encodingName(currentEncoding).c_str());
  }
  // Compared with the state before this message, so the callback fires only on a change.
  if (supportsLocalCursor != hadLocalCursor && cb) scb()->localCursorSupportChanged(this);
}

// --- closing ---------------------------------------------------------------------------------

void SConnection::close(const ConnClose& reason) {
  owner.check("rfb::SConnection");
  if (state == stateClosed) return;
  closeReason = reason;
  if (protoObj) protoObj->stopMedia();
  if (reason.code & ConnClose::codeTellPeer) {
    try {
      // Before the greeting, the reason goes out in version 3.3 form: the version line, a zero
      // U32, then the text.
      if (state == stateCreated && (reason.code & ConnClose::codeShowText)) {
        if (outStream) {
          outStream->writeBytes("RFB 003.003\n", 12);
          outStream->writeU32(0);
          outStream->writeString(reason.str());
          outStream->flush();
        }
      } else if (protoObj) {
        protoObj->sendClose(reason);
      }
    } catch (plat::Exception&) {
      // The connection ends anyway.
    }
  }
  // The connection is closed even if writing the reason failed; exceptions from the write are
  // caught, so close does not throw.
  state = stateClosed;
}

// --- state transfer --------------------------------------------------------------------------

void SConnection::serializeOut(rdr::OutStream& os) {
  Connection::serializeOut(os);
  // serializeIn reads the fields back in this same order.
  os.writeU32(static_cast<uint32_t>(state));
  os.writeU32(static_cast<uint32_t>(currentEncoding));
  os.writeU32(static_cast<uint32_t>(losslessEncoding));
  os.writeU8(protoObj ? 1 : 0);
  if (protoObj) protoObj->serializeOut(os);
}

void SConnection::serializeIn(rdr::InStream& is) {
  Connection::serializeIn(is);
  uint32_t restoredState = is.readU32();
  // Values above 7 are rejected before the cast.
  if (restoredState > stateClosed)
    throw plat::ProtocolError().formatMessage("bad connection state %u", restoredState);
  state = static_cast<int>(restoredState);
  currentEncoding = is.readS32();
  losslessEncoding = is.readS32();
  if (is.readU8()) {
    // The protocol object is rebuilt from the restored version and then restores its own state.
    selectProto();
    protoObj->serializeIn(is);
  }
  updateKeepAlive();
}

}  // namespace rfb
