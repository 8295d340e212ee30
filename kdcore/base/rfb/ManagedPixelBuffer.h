// A pixel buffer that owns its memory; its stride always equals its width.
#pragma once

#include <rfb/PixelBuffer.h>

#include <memory>

namespace rfb {

class ManagedPixelBuffer : public ConfigurablePixelBuffer {
 public:
  ManagedPixelBuffer(const PixelFormat& pf, const Rect& rect, const ColourMap* cm = nullptr);
  // Default format and an empty rect; with a loader, its format, size and pixels.
  explicit ManagedPixelBuffer(ImageLoader* loader = nullptr);

  // Takes the format (clearing the pixels) unless it is equal to the current one.
  void setPf(const PixelFormat& pf) override;
  // Keeps the top-left corner; fresh, cleared memory, with the overlap of the old pixels kept
  // when preserveOnResize is set.
  void setSize(int width, int height) override;
  // Moves the buffer so that its top-left corner is tl, keeping its size and pixels.
  void setPosition(Point tl);

  // Adopt and hand over pixel memory (capacity in bytes).
  void setData(std::unique_ptr<uint8_t[]> mem, size_t capacity);
  void setRectAndData(const Rect& r, std::unique_ptr<uint8_t[]> mem, size_t capacity);
  std::unique_ptr<uint8_t[]> releaseData();

  size_t capacity() const { return capacity_; }
  size_t sizeBytes() const;

 private:
  void reallocData();
  void clearAll();

  std::unique_ptr<uint8_t[]> mem_;
  size_t capacity_ = 0;
};

}  // namespace rfb
