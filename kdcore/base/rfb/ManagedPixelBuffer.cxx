/*
 * Owns a zeroed heap block sized by checkedImageBytes for the current rect and format. reallocData
 * only ever grows the block, so a buffer that shrinks keeps its larger block and capacity_.
 * setSize and setPf go through reallocData, while setData, setRectAndData and releaseData hand the
 * block in and out.
 */
#include <plat/Assertion.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Region.h>

#include <cstring>

namespace rfb {

ManagedPixelBuffer::ManagedPixelBuffer(const PixelFormat& pf_, const Rect& rect_,
                                       const ColourMap* cm) {
  pf = pf_;
  rect = rect_;
  colourMap = cm;
  reallocData();
}

ManagedPixelBuffer::ManagedPixelBuffer(ImageLoader* loader) {
  // A null loader leaves the default format and an empty rect, so no memory is allocated.
  if (!loader) return;
  setPf(loader->getPf());
  Point size = loader->getSize();
  setSize(size.x, size.y);
  loader->load(*this, rect.tl());
}

size_t ManagedPixelBuffer::sizeBytes() const {
  return checkedImageBytes(rect.width(), rect.height(), bytesPerPixel());
}

void ManagedPixelBuffer::reallocData() {
  stride = rect.width();
  // Checked before anything else: sizes reach here from other processes.
  size_t needed = sizeBytes();
  if (needed == 0) {
    mem_.reset();
    data = nullptr;
    capacity_ = 0;
    return;
  }
  // An existing block that is large enough is kept with its old bytes; setPf clears it afterwards.
  if (capacity_ >= needed) return;
  PLAT_ASSERT(toRect(toRgnRect(rect)) == rect);
  // Zeroed: stale heap contents must never reach a viewer.
  mem_.reset(new uint8_t[needed]());
  data = mem_.get();
  capacity_ = needed;
}

void ManagedPixelBuffer::clearAll() {
  if (mem_) std::memset(mem_.get(), 0, capacity_);
}

void ManagedPixelBuffer::setPf(const PixelFormat& newPf) {
  if (newPf.equal(pf)) return;
  pf = newPf;
  reallocData();
  clearAll();
}

void ManagedPixelBuffer::setSize(int w, int h) {
  if (w == rect.width() && h == rect.height()) return;
  // Check before giving up the old pixels.
  checkedImageBytes(w, h, bytesPerPixel());
  std::unique_ptr<uint8_t[]> old = std::move(mem_);
  Rect oldRect = rect;
  int oldStride = stride;
  // Zero capacity forces reallocData to allocate a new block, so old stays readable for the copy
  // below.
  capacity_ = 0;
  data = nullptr;
  rect = Rect(rect.x1, rect.y1, rect.x1 + w, rect.y1 + h);
  reallocData();
  clearAll();
  // putPixels clips oldRect to the new rect. Going from 100x50 to 80x60 keeps the top-left 80x50
  // and leaves the bottom 10 rows cleared.
  if (preserveOnResize && old) putPixels(oldRect, old.get(), oldStride);
}

void ManagedPixelBuffer::setPosition(Point tl) {
  rect = Rect::fromSize(tl, width(), height());
}

void ManagedPixelBuffer::setData(std::unique_ptr<uint8_t[]> m, size_t capacity) {
  PLAT_ASSERT(capacity >= sizeBytes());
  mem_ = std::move(m);
  data = mem_.get();
  capacity_ = mem_ ? capacity : 0;
  stride = rect.width();
}

void ManagedPixelBuffer::setRectAndData(const Rect& r, std::unique_ptr<uint8_t[]> m,
                                        size_t capacity) {
  rect = r;
  setData(std::move(m), capacity);
}

std::unique_ptr<uint8_t[]> ManagedPixelBuffer::releaseData() {
  // A zero-size rect at the same corner keeps sizeBytes consistent with having no memory.
  rect = Rect(rect.x1, rect.y1, rect.x1, rect.y1);
  data = nullptr;
  capacity_ = 0;
  stride = 0;
  return std::move(mem_);
}

}  // namespace rfb
