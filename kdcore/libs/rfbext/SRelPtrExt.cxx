/*
 * Reads one relative-pointer message and passes its motion and buttons to server connections;
 * other connection kinds consume it and drop it.
 */
#include <rfbext/SRelPtrExt.h>

#include <rfb/SConnection.h>

#include <rdr/InStream.h>

namespace rfbext {

bool SRelPtrExt::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  int buttonMask = is.readU8();
  int dx = is.readS16();
  int dy = is.readS16();
  if (auto* sconn = dynamic_cast<rfb::SConnection*>(conn))
    sconn->pointerEvent(rfb::Point(dx, dy), buttonMask, true);
  return true;
}

}  // namespace rfbext
