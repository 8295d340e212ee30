// Drawing one buffer onto another through a per-pixel colour operator, across pixel formats:
// each pixel goes to an rfb::Colour with the source format, is combined with the destination's
// colour, and goes back with the destination format.
#pragma once

#include <rfb/PixelBuffer.h>

namespace rfb {

// Combines src into dst (premultiplied colours).
using PixelOp = void (*)(const Colour& src, Colour& dst);

void pixelOpCopy(const Colour& src, Colour& dst);
void pixelOpBlend(const Colour& src, Colour& dst);
void pixelOpUnpremultiply(const Colour& src, Colour& dst);
void pixelOpPremultiply(const Colour& src, Colour& dst);
void pixelOpGrey(const Colour& src, Colour& dst);
// The grey of colour laid over dst.
void pixelOpGreyOver(const Colour& colour, Colour& dst);
// dst replaced by colour blended half over it.
void pixelOpHalfTint(const Colour& colour, Colour& dst);

// Draws src so that srcOrigin lands on dstRect's top-left, clipped to both buffers. src and dst
// may be the same buffer.
void composite(const PixelBuffer& src, Point srcOrigin, WritablePixelBuffer& dst,
               const Rect& dstRect, PixelOp op);

}  // namespace rfb
