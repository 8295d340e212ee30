// A read-only view of another buffer in which a region reads as pixel value 0.
#pragma once

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Region.h>

namespace rfb {

class BlankablePixelBuffer : public PixelBuffer {
 public:
  explicit BlankablePixelBuffer(const PixelBuffer* underlying);

  // Result valid until the next call.
  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;

  // Assigned by the owner.
  Region blank;

 private:
  const PixelBuffer* pb_;
  mutable ManagedPixelBuffer scratch_;
};

}  // namespace rfb
