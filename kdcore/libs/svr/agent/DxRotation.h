// Where an output's texture lies on the desktop: the output's rotation as an index r (0 to 3,
// clockwise quarter turns), the desktop point that the texture's origin maps to, and the forward
// and inverse matrices. Rectangles transform by their corners, which are pixel edges, so the
// transform is exact both ways.
#pragma once

#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>

#include <cstdint>

namespace svr {

struct DxRotation {
  // rotation: a DuplRotation value (unspecified and identity both give 0); coords: the output's
  // place on the desktop.
  DxRotation(int rotation, const rfb::Rect& coords);

  rfb::Point toDesktop(rfb::Point texture) const;
  rfb::Point toTexture(rfb::Point desktop) const;
  // Clamped to 16-bit coordinates, as regions hold them.
  rfb::Rect toDesktop(const rfb::Rect& texture) const;
  rfb::Rect toTexture(const rfb::Rect& desktop) const;

  int32_t r;
  int32_t ox, oy;
  int32_t m0, m1, m2, m3;
  int32_t i0, i1, i2, i3;
};

// The pixel format of frames in format (duplFormatBgrx, else what badFormat names: 0 byte BGRX,
// 1 byte RGBX, 2 the 32-bit word R10G10B10X2; above 2 as 0).
rfb::PixelFormat dxFrameFormat(int format, int badFormat);

}  // namespace svr
