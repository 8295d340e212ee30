/*
 * Serializes points as two 32-bit values, x then y, and rectangles as top-left then bottom-right,
 * and formats a rectangle as text.
 */
#include <rfb/Rect.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdio>

namespace rfb {

void Point::write(rdr::OutStream& os) const {
  os.writeU32(static_cast<uint32_t>(x));
  os.writeU32(static_cast<uint32_t>(y));
}

// Negative coordinates survive the round trip through the unsigned wire value.
void Point::read(rdr::InStream& is) {
  x = static_cast<int32_t>(is.readU32());
  y = static_cast<int32_t>(is.readU32());
}

void Rect::write(rdr::OutStream& os) const {
  tl().write(os);
  br().write(os);
}

void Rect::read(rdr::InStream& is) {
  Point a, b;
  a.read(is);
  b.read(is);
  *this = Rect(a.x, a.y, b.x, b.y);
}

const char* Rect::print(char* buf) const {
  std::snprintf(buf, printBufferSize, "%d,%d to %d,%d", x1, y1, x2, y2);
  return buf;
}

}  // namespace rfb
