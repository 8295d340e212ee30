// A scaled (and, if needed, format-converted) view of a source buffer, with a cache of scaled
// pixels filled by grabRegion. A view that needs neither scaling nor conversion keeps no cache
// and hands out the source's own pixels.
#pragma once

#include <kdutil/Scaler.h>

#include <rfb/Composite.h>
#include <rfb/ManagedPixelBuffer.h>

namespace kdutil {

class ScaledPixelBuffer : public rfb::PixelBuffer {
 public:
  ScaledPixelBuffer();

  const uint8_t* getPixelsR(const rfb::Rect& r, int* stride) const override;
  // Refreshes the source area under the region and rescales it into the cache.
  void grabRegion(const rfb::Region& region) const override;

  void setSource(const rfb::PixelBuffer* source, bool adoptFormat);
  void setSize(int width, int height);
  void setPf(const rfb::PixelFormat& pf, const rfb::ColourMap* cm);

 private:
  bool passThrough() const;
  void resizeCache();

  const rfb::PixelBuffer* source_ = nullptr;
  mutable rfb::ManagedPixelBuffer cache_;
  Scaler scaler_;
};

// Draws image stretched to destination with its corners (cut by the insets) at natural size.
void drawNineSlice(int left, int top, int right, int bottom, const rfb::PixelBuffer& image,
                   rfb::WritablePixelBuffer& target, const rfb::Rect& destination, rfb::PixelOp op);

// Draws srcRect of image stretched to dstRect of target.
void drawScaled(const rfb::PixelBuffer& image, const rfb::Rect& srcRect,
                rfb::WritablePixelBuffer& target, const rfb::Rect& dstRect, rfb::PixelOp op);

}  // namespace kdutil
