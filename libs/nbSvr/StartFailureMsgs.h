// The messages between a failed start that shows its box and a later start that failed too
// (nbSvr/StartFailure.h). Every writer starts the message on the channel and ends it with a
// flush; every reader takes the whole body or throws.

#pragma once

#include <plat/String.h>

namespace io {
class MsgIpc;
}
namespace rdr {
class InStream;
}

namespace nbSvr::startfailmsg {

// The later start's failure text (a long string of at most kMaxText bytes).
inline constexpr char kFailed[] = "startFailed";
// The answer: U8 1 when the box shown has that text.
inline constexpr char kAnswer[] = "startFailedAnswer";

// More than a start's failure text ever holds.
inline constexpr int kMaxText = 4096;

void writeFailed(io::MsgIpc& ipc, const char* text);
plat::String readFailed(rdr::InStream& is);
void writeAnswer(io::MsgIpc& ipc, bool same);
bool readAnswer(rdr::InStream& is);

}  // namespace nbSvr::startfailmsg
