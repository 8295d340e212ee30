// A pixel buffer that shows another one with a cursor drawn on top, without touching the other
// one's pixels: the video of a version-6 viewer that cannot draw the cursor itself carries it
// this way. Rows that meet the cursor are composed in a scratch buffer of its own; the rest are
// the source's. Borrows the source and the cursor, which must outlive it unchanged.
#pragma once

#include <rfb/PixelBuffer.h>

#include <cstdint>
#include <vector>

namespace rfb {

class Cursor;

class CursorOverlayPixelBuffer : public PixelBuffer {
 public:
  // pos: the cursor's hotspot in the source's coordinates.
  CursorOverlayPixelBuffer(const PixelBuffer& source, const Cursor& cursor, Point pos);

  void getImage(void* dst, const Rect& r, int dstStride = 0) const override;
  const ColourMap* getColourMap() const override { return source_.getColourMap(); }
  // Valid until the next call.
  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;
  // Nothing to grab: the source is read as it is.
  void grabRegion(const Region&) const override {}

  // Where the cursor shows, clipped to the source.
  const Rect& cursorRect() const { return cursorRect_; }

 private:
  const PixelBuffer& source_;
  const Cursor& cursor_;
  const Point pos_;
  const Rect cursorRect_;
  mutable std::vector<uint8_t> scratch_;
};

}  // namespace rfb
