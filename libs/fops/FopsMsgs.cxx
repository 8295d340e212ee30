/*
 * Writes and reads the helper channel's messages; each writer here ends its own message with
 * endMsg(true), while startFopsMsg leaves the body and its end to the caller.
 */
#include <fops/FopsMsgs.h>

#include <io/MsgIpc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace fops {

rdr::FramedOutStream& startFopsMsg(io::MsgIpc& ipc) {
  return ipc.writeMsg(kFopsMsg);
}

void writeHelperNotification(io::MsgIpc& ipc, bool started) {
  rdr::FramedOutStream& out = ipc.writeMsg(kFopsNotification);
  out.writeU8(started ? 1 : 0);
  out.endMsg(true);
}

bool readHelperNotification(rdr::InStream& is) {
  return is.readU8() != 0;
}

void writeFopsNotification(io::MsgIpc& ipc, bool started, const char* user) {
  rdr::FramedOutStream& out = ipc.writeMsg(kFopsNotification);
  out.writeU8(started ? 1 : 0);
  // The name is cut at kMaxNotificationUser bytes, the same limit readFopsNotification applies.
  // For example, a 2000-byte name goes out as its first 1024 bytes, and a null user goes out as
  // empty.
  const size_t len = user ? strnlen(user, kMaxNotificationUser) : 0;
  out.writeString(user ? user : "", static_cast<int>(len));
  out.endMsg(true);
}

FopsNotification readFopsNotification(rdr::InStream& is) {
  FopsNotification m;
  m.started = is.readU8() != 0;
  m.user = is.readString(kMaxNotificationUser);
  return m;
}

}  // namespace fops
