/*
 * Reads go to the parent after shifting the request by the view's offset. The view's rect is the
 * requested area clipped to the parent and moved into view coordinates. For example, when relative
 * with r at (10,20), view point (0,0) is parent point (10,20).
 */
#include <plat/Assertion.h>
#include <rfb/Region.h>
#include <rfb/SubPixelBuffer.h>

namespace rfb {

SubPixelBuffer::SubPixelBuffer(const PixelBuffer& parent, const Rect& r, bool relative)
    : PixelBuffer(parent.getPf(), Rect(), parent.getColourMap()),
      parent_(parent),
      offset_(relative ? r.tl() : Point()) {
  rect = r.intersect(parent.getRect()).translate(-offset_);
}

const uint8_t* SubPixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  if (r.isEmpty()) {
    if (stride) *stride = 0;
    return nullptr;
  }
  if (!rect.encloses(r)) {
    char a[Rect::printBufferSize], b[Rect::printBufferSize];
    PLAT_ASSERT_MSG(rect.encloses(r), "getPixelsR out of bounds: %s outside %s", r.print(a),
                    rect.print(b));
  }
  return parent_.getPixelsR(r.translate(offset_), stride);
}

}  // namespace rfb
