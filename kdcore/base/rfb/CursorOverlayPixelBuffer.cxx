/*
 * Presents a source buffer with a cursor drawn over it, copying reads from the source and drawing
 * the cursor onto any read that meets the cursor's rect.
 */
#include <rfb/CursorOverlayPixelBuffer.h>

#include <rfb/Cursor.h>

namespace rfb {

CursorOverlayPixelBuffer::CursorOverlayPixelBuffer(const PixelBuffer& source, const Cursor& cursor,
                                                   Point pos)
    : PixelBuffer(source.getPf(), source.getRect(), source.getColourMap()),
      source_(source),
      cursor_(cursor),
      pos_(pos),
      cursorRect_(cursor.image.getRect().translate(pos).intersect(source.getRect())) {}

void CursorOverlayPixelBuffer::getImage(void* dst, const Rect& r, int dstStride) const {
  source_.getImage(dst, r, dstStride);
  if (r.intersect(cursorRect_).isEmpty()) return;
  // The cursor clips itself to the destination's rectangle.
  FullFramePixelBuffer out(pf, r, getColourMap(), static_cast<uint8_t*>(dst), dstStride);
  cursor_.renderOnto(out, pos_);
}

const uint8_t* CursorOverlayPixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  // Reads clear of the cursor return the source's own pixels with no copy.
  if (r.intersect(cursorRect_).isEmpty()) return source_.getPixelsR(r, stride);
  // The scratch rows are packed at r's width, which is the stride reported below.
  scratch_.resize(checkedImageBytes(r.width(), r.height(), bytesPerPixel()));
  getImage(scratch_.data(), r, 0);
  if (stride) *stride = r.width();
  return scratch_.data();
}

}  // namespace rfb
