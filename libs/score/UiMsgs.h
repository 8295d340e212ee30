// The vocabulary of the link between the server core and its user-interface process ("Ui" in the
// server, "server" in the user interface): the core's own messages in both directions with their
// fields. The modules' messages share the link and are declared beside the modules (the session's
// in nbSvr/SessionMsgs.h, the recordings' in screenrecorder/RecordMsgs.h).
//
// Texts are short strings (one-byte length, cut at 255 bytes). Every writer starts the message on
// the channel and ends it with a flush. Every reader takes the whole body or throws: a message
// still on its way (rdr::BlockException) is read again from its start by the channel.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace feature {
class FeatureManager;
}
namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr
namespace svr {
class SConn;
}

namespace score {

// The six texts that describe a viewer connection.
struct ConnectionInfo {
  ConnectionInfo() = default;
  explicit ConnectionInfo(const svr::SConn& conn);

  void write(rdr::OutStream& os) const;
  void read(rdr::InStream& is);
  bool sameEndpoints(const ConnectionInfo& other) const;

  plat::String userName;
  plat::String description;
  plat::String peerName;
  plat::String localEndpoint;
  plat::String permissions;
  plat::String extra;
};

// Drops the record whose endpoints equal info's; its index, or -1 when none matches.
int removeConnectionInfo(std::vector<ConnectionInfo>& list, const ConnectionInfo& info);

namespace uimsg {

// Server to user interface.
inline constexpr char kDesktopStarted[] = "desktopStarted";
inline constexpr char kAddRemConn[] = "addRemConn";
inline constexpr char kUpdateFeatures[] = "updateFeatures";
inline constexpr char kShowStatusDialog[] = "showStatusDialog";
inline constexpr char kShowOptions[] = "showOptions";
inline constexpr char kSetServerExe[] = "setServerExe";
inline constexpr char kUpdateCoreStatus[] = "updateCoreStatus";
inline constexpr char kUpdatePrivacyStatus[] = "updatePrivacyStatus";
inline constexpr char kResolveEvent[] = "resolveEvent";

// User interface to server.
inline constexpr char kDisconnClient[] = "disconnClient";
inline constexpr char kReload[] = "reload";
inline constexpr char kUiLocale[] = "uiLocale";
inline constexpr char kUpdateStatus[] = "updateStatus";
inline constexpr char kUiActivated[] = "uiActivated";
inline constexpr char kRequestOptions[] = "requestOptions";
inline constexpr char kQuit[] = "quit";

// "showStatusDialog", "reload", "updateStatus", "uiActivated", "requestOptions", "quit".
void writeNoFields(io::MsgIpc& ipc, const char* name);

// "desktopStarted", "updatePrivacyStatus": one flag.
void writeFlagMsg(io::MsgIpc& ipc, const char* name, bool on);
bool readFlagMsg(rdr::InStream& is);

// "showOptions" (empty: no page), "setServerExe", "resolveEvent", "uiLocale": one short string;
// null goes as empty.
void writeTextMsg(io::MsgIpc& ipc, const char* name, const char* text);
plat::String readTextMsg(rdr::InStream& is);

// "addRemConn": the connection's record, then whether it was added (else removed).
struct AddRemConn {
  ConnectionInfo info;
  bool added = false;
};
void writeAddRemConn(io::MsgIpc& ipc, const ConnectionInfo& info, bool added);
AddRemConn readAddRemConn(rdr::InStream& is);

// "updateFeatures": U16 count, then per feature its name, whether it is in effect and whether
// it is switched on.
struct FeatureEntry {
  plat::String name;
  bool effective = false;
  bool switched = false;
};
// At most 65535 entries.
void writeUpdateFeatures(io::MsgIpc& ipc, const std::vector<FeatureEntry>& features);
// The manager's features in registration order.
void writeUpdateFeatures(io::MsgIpc& ipc, const feature::FeatureManager& manager);
std::vector<FeatureEntry> readUpdateFeatures(rdr::InStream& is);

// "updateCoreStatus": four status bytes and two numbers.
struct CoreStatus {
  uint8_t abcd[4] = {};
  int32_t e = 0;
  int32_t f = 0;
};
void writeUpdateCoreStatus(io::MsgIpc& ipc, const CoreStatus& status);
CoreStatus readUpdateCoreStatus(rdr::InStream& is);

// "disconnClient": the viewer's endpoint and the local one, as ConnectionInfo has them.
struct DisconnClient {
  plat::String peerEndpoint;
  plat::String localEndpoint;
};
void writeDisconnClient(io::MsgIpc& ipc, const char* peerEndpoint, const char* localEndpoint);
DisconnClient readDisconnClient(rdr::InStream& is);

}  // namespace uimsg
}  // namespace score
