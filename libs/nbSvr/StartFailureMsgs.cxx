/*
 * Writes and reads the two messages of a failed-start hand-over, each write ending with a flush.
 */
#include <nbSvr/StartFailureMsgs.h>

#include <io/MsgIpc.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

namespace nbSvr::startfailmsg {

void writeFailed(io::MsgIpc& ipc, const char* text) {
  rdr::FramedOutStream& out = ipc.writeMsg(kFailed);
  // A null text is sent as an empty one.
  out.writeString(text ? text : "", kMaxText);
  out.endMsg(true);
}

plat::String readFailed(rdr::InStream& is) {
  return is.readString(kMaxText, true);
}

void writeAnswer(io::MsgIpc& ipc, bool same) {
  rdr::FramedOutStream& out = ipc.writeMsg(kAnswer);
  out.writeU8(same ? 1 : 0);
  out.endMsg(true);
}

bool readAnswer(rdr::InStream& is) {
  // Any byte other than 1 reads as false.
  return is.readU8() == 1;
}

}  // namespace nbSvr::startfailmsg
