// The vocabulary of a running server's control channel "CtrlComms" (smisc/CtrlComms.h): the
// names both ways and the fields of each. Requests that the server core also takes from its user
// interface ("disconnClient", "reload", "showStatusDialog") have the same form as there
// (score/UiMsgs.h).
//
// Every writer starts the message on the channel and ends it with a flush; every reader takes
// the whole body or throws.

#pragma once

#include <score/UiMsgs.h>

#include <plat/XmlConfig.h>

#include <vector>

namespace io {
class MsgIpc;
}
namespace rdr {
class FramedOutStream;
class InStream;
}  // namespace rdr

namespace smisc::ctrlmsg {

// Client to server.
inline constexpr char kVerifyChannel[] = "verifyChannel";
inline constexpr const char* kDisconnClient = score::uimsg::kDisconnClient;
inline constexpr char kGetConfig[] = "getConfig";
inline constexpr char kGetConnections[] = "getConnections";
inline constexpr const char* kReload = score::uimsg::kReload;
inline constexpr char kSetConfig[] = "setConfig";
inline constexpr char kShowStatus[] = "showStatus";
inline constexpr const char* kShowStatusDialog = score::uimsg::kShowStatusDialog;
inline constexpr char kStop[] = "stop";
// A second start of the program hands over to the running one.
inline constexpr char kFg[] = "fg";

// Server to client.
inline constexpr char kChannelCreds[] = "channelCreds";
inline constexpr char kGetConfigReply[] = "getConfigReply";
inline constexpr char kGetConnectionsReply[] = "getConnectionsReply";

// "verifyChannel", "getConnections", "reload", "showStatus", "showStatusDialog", "stop", "fg".
void writeNoFields(io::MsgIpc& ipc, const char* name);

// "channelCreds": the pipe writes the body; its caller ends the message.
rdr::FramedOutStream& startChannelCreds(io::MsgIpc& ipc);

// "getConfig": the settings asked for, one short string.
void writeGetConfig(io::MsgIpc& ipc, const char* text);
plat::String readGetConfig(rdr::InStream& is);

// "setConfig", "getConfigReply": "name=value" lines, the values escaped. The writer refuses
// (plat::Exception) a name that is empty or holds "=", "\\" or a line break before anything is
// sent, since a name has no escape.
void writeConfigLines(io::MsgIpc& ipc, const char* name, const plat::ParamMap& values);
// Replaces out; a line without "=" that is not empty is a plat::ProtocolError.
void readConfigLines(rdr::InStream& is, plat::ParamMap& out);

// "getConnectionsReply": U16 count, then the records.
void writeConnectionsReply(io::MsgIpc& ipc, const std::vector<score::ConnectionInfo>& list);
// Replaces out.
void readConnectionsReply(rdr::InStream& is, std::vector<score::ConnectionInfo>& out);

}  // namespace smisc::ctrlmsg
