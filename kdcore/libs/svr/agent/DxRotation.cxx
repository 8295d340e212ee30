/*
 * Builds the mapping between an output's texture and desktop coordinates from the rotation index,
 * an origin and a pair of 2x2 matrices. Points map by matrix and offset; rectangles map corner by
 * corner and are then normalised and clamped. dxFrameFormat chooses the pixel layout used to read
 * a frame.
 */
#include <svr/agent/DxRotation.h>

#include <svr/agent/OutputDuplication.h>

#include <algorithm>

namespace svr {

namespace {

// For example, 40000 becomes 32767 and -40000 becomes -32768.
int32_t clamp16(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// A rotation can turn the top-left corner into any corner, so min and max rebuild a well-formed
// rectangle.
rfb::Rect corners(rfb::Point a, rfb::Point b) {
  return rfb::Rect(clamp16(std::min(a.x, b.x)), clamp16(std::min(a.y, b.y)),
                   clamp16(std::max(a.x, b.x)), clamp16(std::max(a.y, b.y)));
}

}  // namespace

// Shifts the rotation value down by one and clamps it: values 0 and 1 give r 0, 2 gives 1, 3 gives
// 2, and 4 or more gives 3.
DxRotation::DxRotation(int rotation, const rfb::Rect& coords) : r(std::clamp(rotation - 1, 0, 3)) {
  static constexpr int32_t cosine[4] = {1, 0, -1, 0};
  static constexpr int32_t sine[4] = {0, 1, 0, -1};
  const int32_t c = cosine[r], s = sine[r];
  // The origin is the desktop corner where texture point (0,0) lands. For r 1, a quarter turn, it
  // is (x2,y1).
  ox = r == 0 || r == 3 ? coords.x1 : coords.x2;
  oy = r <= 1 ? coords.y1 : coords.y2;
  m0 = c, m1 = -s, m2 = s, m3 = c;
  // The inverse is the transpose. With r 1 and coords (0,0)-(1080,1920), texture (10,20) maps to
  // desktop (1060,10), and toTexture maps (1060,10) back to (10,20).
  i0 = c, i1 = s, i2 = -s, i3 = c;
}

rfb::Point DxRotation::toDesktop(rfb::Point t) const {
  return rfb::Point(ox + m0 * t.x + m1 * t.y, oy + m2 * t.x + m3 * t.y);
}

rfb::Point DxRotation::toTexture(rfb::Point d) const {
  int32_t x = d.x - ox, y = d.y - oy;
  return rfb::Point(i0 * x + i1 * y, i2 * x + i3 * y);
}

rfb::Rect DxRotation::toDesktop(const rfb::Rect& t) const {
  return corners(toDesktop(t.tl()), toDesktop(t.br()));
}

rfb::Rect DxRotation::toTexture(const rfb::Rect& d) const {
  return corners(toTexture(d.tl()), toTexture(d.br()));
}

// badFormat is used only when the frame is not duplFormatBgrx. Every other value, including 0 and
// anything above 2, gives the byte-BGRX layout at the end. The arguments are bpp, depth,
// big-endian, true colour, the three maxima and the red, green and blue shifts.
rfb::PixelFormat dxFrameFormat(int format, int badFormat) {
  if (format != duplFormatBgrx && badFormat == 1)
    return rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16);
  if (format != duplFormatBgrx && badFormat == 2)
    return rfb::PixelFormat(32, 30, false, true, 1023, 1023, 1023, 22, 12, 2);
  return rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0);
}

}  // namespace svr
