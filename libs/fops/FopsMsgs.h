// The vocabulary of the file-operations helper's channel "filetransfer" (the server's relay to
// the "-fopshelper" process) and of the session notification the relay passes on to the
// user-interface process. A "fops" message carries one message of the request protocol as it
// stands (FopsProto); the relay copies those bytes without reading them.

#pragma once

#include <plat/String.h>

namespace io {
class MsgIpc;
}
namespace rdr {
class FramedOutStream;
class InStream;
}  // namespace rdr

namespace fops {

// Both ways on the helper's channel: one protocol message.
inline constexpr char kFopsMsg[] = "fops";
// Helper to server, and server to user interface: a session started or ended.
inline constexpr char kFopsNotification[] = "fopsNotification";

// The longest user name the user interface's notification carries; the writer cuts a longer one.
constexpr unsigned kMaxNotificationUser = 1024;

// Starts a "fops" message; its caller writes the protocol bytes and ends it.
rdr::FramedOutStream& startFopsMsg(io::MsgIpc& ipc);

// "fopsNotification" from the helper: started (1) or ended (0).
void writeHelperNotification(io::MsgIpc& ipc, bool started);
bool readHelperNotification(rdr::InStream& is);

// "fopsNotification" to the user interface: started or ended, and the viewer's user name (a
// long string).
struct FopsNotification {
  bool started = false;
  plat::String user;
};
void writeFopsNotification(io::MsgIpc& ipc, bool started, const char* user);
FopsNotification readFopsNotification(rdr::InStream& is);

}  // namespace fops
