/*
 * Writes and reads the chat's messages on the link to the user interface. Each writer opens a
 * message by name, writes its fields in ChatMsg's forms and ends it with a flush, and each reader
 * parses the body the channel hands it.
 */
#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>

#include <io/MsgIpc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

namespace chat2::uimsg {

void writeNoFields(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(name).endMsg(true);
}

void writeMsgAdded(io::MsgIpc& ipc, const ChatMsg& msg) {
  rdr::FramedOutStream& out = ipc.writeMsg(kMsgAdded);
  msg.writeTo(out);
  out.endMsg(true);
}

std::unique_ptr<ChatMsg> readMsgAdded(rdr::InStream& is) {
  return ChatMsg::readFrom(is);
}

void writePending(io::MsgIpc& ipc, const char* name, bool typing) {
  rdr::FramedOutStream& out = ipc.writeMsg(name);
  // Typing travels as one byte, 1 or 0; readPending takes any non-zero value as typing.
  out.writeU8(typing ? 1 : 0);
  out.endMsg(true);
}

bool readPending(rdr::InStream& is) {
  return is.readU8() != 0;
}

void writeSendMessage(io::MsgIpc& ipc, const char* text) {
  rdr::FramedOutStream& out = ipc.writeMsg(kSendMessage);
  // writeText cuts the text as it does for a stored message's text, keeping it within the reader's
  // limit.
  writeText(out, text);
  out.endMsg(true);
}

plat::String readSendMessage(rdr::InStream& is) {
  return is.readString(kMaxTextLength, true);
}

}  // namespace chat2::uimsg
