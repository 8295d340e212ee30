/*
 * Writes the server's extension, close and sync messages, each framed by startMsg and endMsg, with
 * strings converted to the wire form by the connection.
 */
#include <rfb/MsgWriter.h>

#include <rfb/Connection.h>

#include <rdr/OutStream.h>

#include <algorithm>

namespace rfb {

void MsgWriter::writeEnableExtension(const char* name, bool enabled) {
  rdr::OutStream& out = startMsg(msgTypeServerEnableExtension);
  conn->writeShortStringWire(out, name);
  out.writeU8(enabled ? 1 : 0);
  endMsg(true);
}

// Leaves the message open after the name for the caller's payload, without calling endMsg.
rdr::OutStream& MsgWriter::startExtensionMsg(const char* name) {
  rdr::OutStream& out = startMsg(msgTypeServerExtensionMsg);
  conn->writeShortStringWire(out, name);
  return out;
}

int MsgWriter::extensionMsgSpace(const char* name) {
  // Clamped at zero so a long name never gives a negative space. For example, spaceLeft 100 and
  // the name "abc" give 94.
  return std::max(0, os->spaceLeft() - plat::strLen(name) - 3);
}

void MsgWriter::writeClose(const ConnClose& reason) {
  rdr::OutStream& out = startMsg(msgTypeServerClose);
  conn->writeShortStringWire(out, reason.text());
  // The code's two flags travel as separate bytes, 1 when set and 0 otherwise.
  out.writeU8(reason.code & ConnClose::codeFlag1 ? 1 : 0);
  out.writeU8(reason.code & ConnClose::codeFlag2 ? 1 : 0);
  conn->writeShortStringWire(out, reason.reason());
  endMsg(true);
}

void MsgWriter::writeSync(uint32_t id, bool response) {
  rdr::OutStream& out = startMsg(msgTypeServerSync);
  out.writeU32(id);
  out.writeU8(response ? 1 : 0);
  endMsg(true);
}

void MsgWriter::flush() {
  os->flush();
}

}  // namespace rfb
