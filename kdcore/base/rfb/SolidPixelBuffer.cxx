/*
 * Serves every read from one scratch buffer filled with the pixel value; the buffer is only ever
 * regrown, and its stride is the requested width.
 */
#include <rfb/PixelRows.h>
#include <rfb/SolidPixelBuffer.h>

namespace rfb {

SolidPixelBuffer::SolidPixelBuffer(const PixelFormat& pf_, const Rect& rect_, const ColourMap* cm)
    : PixelBuffer(pf_, rect_, cm) {}

const uint8_t* SolidPixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  if (stride) *stride = r.width();
  if (r.isEmpty()) return nullptr;
  size_t needed = checkedImageBytes(r.width(), r.height(), bytesPerPixel());
  // Refilled only when it grows; setPixel empties it, so a new value is written on the next read.
  if (scratch_.size() < needed) {
    scratch_.resize(needed);
    fillPixelRow(scratch_.data(), pixel_, static_cast<int>(needed / bytesPerPixel()),
                 bytesPerPixel());
  }
  return scratch_.data();
}

void SolidPixelBuffer::setPixel(uint32_t value) {
  pixel_ = value;
  scratch_.clear();
  scratch_.shrink_to_fit();
}

}  // namespace rfb
