/*
 * Reads pixels through to an underlying buffer, except that pixels in the blank region read as 0.
 * Any rectangle touching that region is assembled in one shared scratch buffer instead.
 */
#include <plat/Assertion.h>
#include <rfb/BlankablePixelBuffer.h>

namespace rfb {

BlankablePixelBuffer::BlankablePixelBuffer(const PixelBuffer* underlying)
    : PixelBuffer(underlying->getPf(), underlying->getRect(), underlying->getColourMap()),
      pb_(underlying),
      scratch_(underlying->getPf(), Rect()) {}

const uint8_t* BlankablePixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  PLAT_ASSERT(pb_);
  Region::Overlap o = blank.test(r);
  if (o == Region::Outside) return pb_->getPixelsR(r, stride);
  scratch_.setPosition(r.tl());
  scratch_.setSize(r.width(), r.height());
  if (o == Region::Inside) {
    scratch_.fillRect(r, 0);
  } else {
    // On partial overlap, the real pixels are copied first, then only the blank boxes inside r are
    // zeroed.
    pb_->copyRectTo(scratch_, r, r.tl());
    Region part = blank.intersected(Region(r));
    for (const RgnRect& b : part.boxes())
      scratch_.fillRect(toRect(b), 0);
  }
  return scratch_.getPixelsR(r, stride);
}

}  // namespace rfb
