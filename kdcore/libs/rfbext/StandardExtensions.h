// The extensions every connection of a server carries: one object each for the whole process,
// shared by all connections.

#pragma once

#include <span>

namespace plat {
class LogSrc;
}

namespace rfb {
class Extension;
}

namespace rfbext {

// "RelPtr", "EncoderConfig", the answer to the viewer's "EncodingList" and "UserAgent", in the
// order a server adds them. userAgentLog (may be null) receives the peer's user agent; the
// first call decides it.
std::span<rfb::Extension* const> standardExtensions(plat::LogSrc* userAgentLog);

}  // namespace rfbext
