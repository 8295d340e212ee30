// A read-only buffer whose every pixel is one value.
#pragma once

#include <rfb/PixelBuffer.h>

#include <vector>

namespace rfb {

class SolidPixelBuffer : public PixelBuffer {
 public:
  SolidPixelBuffer(const PixelFormat& pf, const Rect& rect, const ColourMap* cm = nullptr);

  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;
  void setPixel(uint32_t value);
  uint32_t getPixel() const { return pixel_; }

 private:
  // Only ever holds the pixel value, so a larger scratch serves any smaller rect.
  mutable std::vector<uint8_t> scratch_;
  uint32_t pixel_ = 0;
};

}  // namespace rfb
