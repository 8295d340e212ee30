/*
 * Reads the chat messages a viewer connection sends and hands each known one to the owner's
 * callback. It also writes the server's messages and typing notices to every connection marked
 * active. setActive keeps the set of active connections that sendToAll walks.
 */
#include <chat2/server/SChat2Extension.h>

#include <chat2/ChatMsg.h>

#include <svr/SConn.h>

#include <kdauth/SSession.h>
#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/MsgWriter.h>
#include <rfb/SConnection.h>

namespace chat2 {

bool SChat2Extension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  // Every chat message counts as activity.
  if (auto* sconn = dynamic_cast<svr::SConn*>(conn)) sconn->restartInactivityTimer();
  auto* rfbConn = dynamic_cast<rfb::SConnection*>(conn);
  // Returning true here marks the message handled, though none of its bytes are read.
  if (!rfbConn || !dynamic_cast<const kdauth::SSessionWithPerms*>(rfbConn->getSession()))
    return true;
  const plat::String msgName = is.readShortString(true);
  if (msgName == "ViewerMsg") {
    // A text longer than kMaxTextLength makes readString throw, which ends processing of this
    // message.
    const plat::String text = is.readString(kMaxTextLength, true);
    owner_->viewerMsg(text.c_str());
  } else if (msgName == "ViewerPendingMessage") {
    // Any nonzero byte counts as typing, so a byte of 2 passes true.
    owner_->viewerPending(is.readU8() != 0);
  } else if (msgName == "AuditMsg") {
    const plat::String text = is.readString(kMaxTextLength, true);
    owner_->auditMsg(text.c_str());
  }
  return true;
}

void SChat2Extension::setActive(rfb::Connection* conn, bool active) {
  if (active)
    active_.insert(conn);
  else
    active_.erase(conn);
}

template <typename Write>
void SChat2Extension::sendToAll(const char* msgName, Write&& write) {
  // A connection that closes leaves the set meanwhile.
  const std::set<rfb::Connection*> connections = active_;
  for (rfb::Connection* conn : connections) {
    // Skips a connection that an earlier iteration's failure took out of active_, so nothing more
    // is written to it.
    if (!active_.contains(conn)) continue;
    rfb::MsgWriter* writer = conn->extensionWriter();
    if (!writer) continue;
    try {
      rdr::OutStream& out = writer->startExtensionMsg(kName);
      out.writeShortString(msgName);
      write(out);
      writer->endMsg(true);
    } catch (const plat::Exception& e) {
      // Rethrown only when closeOnException says so; otherwise the loop goes on to the remaining
      // connections.
      if (conn->closeOnException(e)) throw;
    }
  }
}

void SChat2Extension::sendServerMsg(const char* text) {
  sendToAll("ServerMsg", [text](rdr::OutStream& out) { writeText(out, text); });
}

void SChat2Extension::sendPending(bool typing) {
  sendToAll("ServerPendingMessage", [typing](rdr::OutStream& out) { out.writeU8(typing ? 1 : 0); });
}

}  // namespace chat2
