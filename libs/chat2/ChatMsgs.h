// The chat's messages on the link between the server's chat module and the user-interface
// process (the core's "Ui" channel), with their fields. Every writer starts the message on the
// channel and ends it with a flush; every reader takes the whole body or throws.

#pragma once

#include <plat/String.h>

#include <memory>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
}

namespace chat2 {

class ChatMsg;

namespace uimsg {

// Server to user interface.
inline constexpr char kMsgsCleared[] = "chatMsgsCleared";
inline constexpr char kMsgAdded[] = "chatMsgAdded";
inline constexpr char kPendingChanged[] = "chatPendingChanged";

// User interface to server.
inline constexpr char kSendMessage[] = "sendChatMessage";
inline constexpr char kSendPending[] = "sendChatPending";
inline constexpr char kReplay[] = "replayChatMsgs";

// "chatMsgsCleared", "replayChatMsgs".
void writeNoFields(io::MsgIpc& ipc, const char* name);

// "chatMsgAdded": the message in the history's form (ChatMsg).
void writeMsgAdded(io::MsgIpc& ipc, const ChatMsg& msg);
std::unique_ptr<ChatMsg> readMsgAdded(rdr::InStream& is);

// "chatPendingChanged", "sendChatPending": whether the other side is typing.
void writePending(io::MsgIpc& ipc, const char* name, bool typing);
bool readPending(rdr::InStream& is);

// "sendChatMessage": the text, cut to kMaxTextLength by the writer and refused above it by the
// reader, which also repairs bad UTF-8.
void writeSendMessage(io::MsgIpc& ipc, const char* text);
plat::String readSendMessage(rdr::InStream& is);

}  // namespace uimsg
}  // namespace chat2
