/*
 * Exchanges user-agent text: `init` sends this side's text, and `processMsg` stores and logs the
 * peer's.
 */
#include <rfbext/UserAgentExt.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <os/UserAgent.h>
#include <rdr/OutStream.h>

#include <plat/LogSrc.h>

#include <cstring>

namespace rfb {

bool UserAgentExt::processMsg(rdr::InStream& is, Connection* conn) {
  const char* text = conn->readShortStringUtf8(is);
  // The stored text is assigned only when it is unset or different, but it is logged on every
  // message.
  if (!conn->peerUserAgent.c_str() || strcmp(conn->peerUserAgent.c_str(), text) != 0)
    conn->peerUserAgent = text;
  if (log) log->info("Peer user agent %s", conn->peerUserAgent.c_str());
  return true;
}

// When disabled, nothing is sent and the extension is not marked ready. When enabled it is marked
// ready even if there is no writer to send through.
void UserAgentExt::init(Connection* conn, bool enabled) {
  if (!enabled) return;
  if (MsgWriter* writer = conn->extensionWriter()) {
    plat::String agent = os::getUserAgent();
    rdr::OutStream& os = writer->startExtensionMsg(name());
    os.writeShortString(agent.c_str());
    writer->endMsg(true);
  }
  conn->extensionReady(this);
}

}  // namespace rfb
