/*
 * Serves the Elevate, Elevated and Reboot extension messages on the server side. An incoming
 * request is read in full, then checked against the session's input permission. A refused request
 * is answered with a failure reply, and an allowed one is passed to the owner's callback. Elevated
 * and Reboot announce their state once the peer enables the extension of the same name. Every
 * reply goes through the connection's extension writer and is dropped when the connection has
 * none.
 */
#include <rfbext/SElevateExtensions.h>

#include <rfb/MsgWriter.h>
#include <rfb/SConnection.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <loc/Localize.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/LogSrc.h>
#include <plat/MBuf.h>
#include <plat/String.h>
#include <plat/utf8.h>

#include <cstring>

namespace rfbext {

namespace {

// The log source is a function-local static, so it is built on first use whatever order the
// statics initialise in.
plat::LogSrc& vlog() {
  static plat::LogSrc log("SElevate");
  return log;
}

// Acting on the host's privilege or power takes the right to control it.
bool allowsInput(rfb::Connection* conn) {
  // A connection that is not a server connection, or whose session carries no permissions, counts
  // as not allowed.
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  auto* session =
      sconn ? dynamic_cast<const kdauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  return session && session->permissions().allowsInput();
}

// Registered while the statics are initialised, so that every locale set later sees them.
[[maybe_unused]] const bool gTexts = (kdauth::registerTranslations(), true);

// The text is looked up at each call rather than stored, so the reply is worded in whatever locale
// is current.
const char* accessDenied() {
  return loc::tr("kdauth_error_access_denied");
}

// One 256-byte credential field, cut at its NUL and made valid UTF-8. The field is read into a
// wiping buffer, so a message that ends early leaves no part of it behind.
void readSecureField(rdr::InStream& is, plat::SecureString& out) {
  plat::SecretBuf<char> field(256);
  is.readBytes(field.buf, field.size);
  // Only the bytes before the first NUL are used. A field whose 256 bytes hold no NUL is a
  // protocol error.
  const void* nul = memchr(field.buf, 0, field.size);
  if (!nul) throw plat::ProtocolError().formatMessage("secure string not terminated");
  const int len = static_cast<int>(static_cast<const char*>(nul) - field.buf);
  // Valid text is copied straight out of the wiping buffer. A repaired copy lives in an ordinary
  // string, so it is zeroed by hand once it has been copied.
  if (plat::isValidUtf8(field.buf, field.buf + len)) {
    out.assign(field.buf, len);
    return;
  }
  plat::String repaired = plat::makeValidUtf8(field.buf, field.buf + len);
  out.assign(repaired.c_str());
  plat::secureZero(repaired.data(), repaired.length());
}

}  // namespace

bool SElevateExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  // Both fields are read before the permission check, so a refused message is still consumed and
  // the stream stays at the next message. A type other than 0 carries no fields and reaches the
  // callback with null credentials.
  const int type = is.readU8();
  plat::SecureString userName, password;
  if (type == 0) {
    readSecureField(is, userName);
    readSecureField(is, password);
  }
  if (!allowsInput(conn)) {
    vlog().info("elevation refused: the connection may not control the desktop");
    plat::Exception denied(accessDenied());
    sendElevateFailed(conn, denied.setTypeName("AuthDenied"));
    // Returning true marks the message as handled even though it was refused.
    return true;
  }
  callback->elevateRequested(conn, type == 0 ? userName.c_str() : nullptr,
                             type == 0 ? password.c_str() : nullptr);
  return true;
}

void SElevateExtension::setActive(rfb::Connection* conn, bool active) {
  // Activation needs no work here. Deactivation tells the callback so that it can drop any request
  // still pending for that connection.
  if (!active) callback->elevateConnectionGone(conn);
}

void SElevateExtension::sendElevateFailed(rfb::Connection* conn, const plat::Exception& e) {
  rfb::MsgWriter* writer = conn ? conn->extensionWriter() : nullptr;
  if (!writer) return;
  rdr::OutStream& os = writer->startExtensionMsg(name());
  os.writeShortString(e.str());
  os.writeShortString(e.typeName());
  writer->endMsg(true);
}

void SElevatedExtension::peerExtensionEnabled(rfb::Connection* conn, const char* peerName,
                                              bool enabled) {
  // The reply is sent only when the peer enables this same extension. It is one byte: 1 when the
  // server runs elevated, 0 when it does not.
  if (!enabled || strcmp(peerName, name()) != 0) return;
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  writer->startExtensionMsg(name()).writeU8(elevated ? 1 : 0);
  writer->endMsg(true);
}

bool SRebootExtension::processMsg(rdr::InStream&, rfb::Connection* conn) {
  // A reboot request has no body, so there is nothing to read before the check.
  if (!allowsInput(conn)) {
    vlog().info("reboot refused: the connection may not control the desktop");
    sendRebootResult(conn, accessDenied());
    return true;
  }
  callback->rebootRequested(conn);
  return true;
}

void SRebootExtension::peerExtensionEnabled(rfb::Connection* conn, const char* peerName,
                                            bool enabled) {
  if (!enabled || strcmp(peerName, name()) != 0) return;
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  rdr::OutStream& os = writer->startExtensionMsg(name());
  os.writeShortString("rebootNeedsElevation");
  os.writeU8(needsElevation ? 1 : 0);
  writer->endMsg(true);
}

void SRebootExtension::sendRebootResult(rfb::Connection* conn, const char* reason) {
  rfb::MsgWriter* writer = conn ? conn->extensionWriter() : nullptr;
  if (!writer) return;
  rdr::OutStream& os = writer->startExtensionMsg(name());
  os.writeShortString("reboot");
  // The status byte is 1 when the reboot was started (a null reason). Otherwise it is 0, followed
  // by the reason as a string.
  os.writeU8(reason ? 0 : 1);
  if (reason) os.writeString(reason);
  writer->endMsg(true);
}

}  // namespace rfbext
