/*
 * Translates between the "ScreenRecord" wire messages and the callback. processMsg reads a type
 * byte, then that type's fields, and calls the matching callback method. setActive and
 * peerExtensionEnabled report a viewer joining or leaving. The send methods write a type byte and
 * fields through the connection's extension writer.
 */
#include <screenrecorder/server/SScreenRecorderExtension.h>

#include <screenrecorder/RecordMsgs.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <cstring>

namespace screenrecorder {

const char* SScreenRecorderExtension::name() {
  return kExtensionName;
}

bool SScreenRecorderExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  // Returns true even for an unknown type, whose remaining bytes are left unread.
  switch (is.readU8()) {
    case viewer::kRecordingState:
      // Any nonzero byte counts as recording.
      callback_->recordingState(conn, is.readU8() != 0);
      break;
    case viewer::kStartQuery:
      callback_->startQuery(conn, is.readU16());
      break;
    case viewer::kCancelQuery:
      callback_->cancelQuery(conn);
      break;
    default:
      break;
  }
  return true;
}

void SScreenRecorderExtension::setActive(rfb::Connection* conn, bool active) {
  // Only the end is reported here; a viewer becomes active only by announcing the extension
  // through peerExtensionEnabled.
  if (!active) callback_->connectionActive(conn, false);
}

void SScreenRecorderExtension::peerExtensionEnabled(rfb::Connection* conn, const char* name,
                                                    bool enabled) {
  // Announcements of other extensions, or a null name, are ignored.
  if (name && std::strcmp(name, kExtensionName) == 0) callback_->connectionActive(conn, enabled);
}

template <typename F>
void SScreenRecorderExtension::send(rfb::Connection* conn, uint8_t type, F&& write) {
  if (!conn || !conn->hasExtension(kExtensionName)) return;
  rfb::MsgWriter* writer = conn->extensionWriter();
  if (!writer) return;
  rdr::OutStream& out = writer->startExtensionMsg(kExtensionName);
  out.writeU8(type);
  write(out);
  writer->endMsg(true);
}

void SScreenRecorderExtension::sendPermChange(rfb::Connection* conn, bool mayRecord, bool mayAsk) {
  send(conn, server::kPermChange, [&](rdr::OutStream& out) {
    out.writeU8(mayRecord ? 1 : 0);
    out.writeU8(mayAsk ? 1 : 0);
  });
}

void SScreenRecorderExtension::sendQueryResult(rfb::Connection* conn, bool allowed, bool askAgain,
                                               bool answered) {
  send(conn, server::kQueryResult, [&](rdr::OutStream& out) {
    out.writeU8(allowed ? 1 : 0);
    out.writeU8(askAgain ? 1 : 0);
    out.writeU8(answered ? 1 : 0);
  });
}

void SScreenRecorderExtension::sendStop(rfb::Connection* conn) {
  // A stop request is the type byte alone.
  send(conn, server::kStopRecording, [](rdr::OutStream&) {});
}

}  // namespace screenrecorder
