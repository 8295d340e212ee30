// "RelPtr": pointer motion relative to where the pointer is, for viewers that capture the mouse.
// The message is a button mask and a signed motion; it reaches the connection's owner as a
// relative pointer event, gated like any other.

#pragma once

#include <rfb/Extension.h>

namespace rfbext {

class SRelPtrExt : public rfb::SExtension {
 public:
  const char* name() override { return "RelPtr"; }
  // U8 button mask, S16 dx, S16 dy.
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
};

}  // namespace rfbext
