// Rectangles of pixels in one pixel format. Readers get a pointer to a rectangle's top-left pixel
// and the row stride, counted in pixels. Rectangles must lie inside the buffer: callers clip.
#pragma once

#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>

#include <cstddef>
#include <cstdint>

namespace plat {
class SharedMem;
}

namespace rfb {

class ColourMap;
class Region;
class WritablePixelBuffer;
struct UpdateInfo;

// Bytes of a w x h image, checked in 64 bits: the rectangle must fit a 16-bit region box and the
// total stays below maxImageBytes. Sizes come from other processes, so excess throws.
constexpr int64_t maxImageBytes = int64_t{1} << 30;
size_t checkedImageBytes(int64_t width, int64_t height, int bytesPerPixel);

class ImageGetter {
 public:
  virtual ~ImageGetter() = default;
  // Copies r into dst, rows dstStride pixels apart (0: r's width).
  virtual void getImage(void* dst, const Rect& r, int dstStride = 0) const = 0;
};

// Something that can draw an image into a buffer (decoded files, built-in images).
class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  virtual Point getSize() const = 0;
  virtual const PixelFormat& getPf() const = 0;
  virtual void load(WritablePixelBuffer& target, Point position) = 0;
};

class PixelBuffer : public ImageGetter {
 public:
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  void getImage(void* dst, const Rect& r, int dstStride = 0) const override;
  virtual const ColourMap* getColourMap() const { return colourMap; }
  // Pointer to r's top-left pixel, valid for r; the stride in pixels goes to *stride (may be
  // null). Nothing may be read through the result for an empty r.
  virtual const uint8_t* getPixelsR(const Rect& r, int* stride) const = 0;
  // Asks a device-backed buffer to refresh the region from its source.
  virtual void grabRegion(const Region& region) const;
  virtual plat::SharedMem* getSharedMem() const { return nullptr; }

  const PixelFormat& getPf() const { return pf; }
  const Rect& getRect() const { return rect; }
  int width() const { return rect.width(); }
  int height() const { return rect.height(); }
  int bytesPerPixel() const { return pf.bpp / 8; }

  void grabAll() const;
  // Copies the pixels at srcOrigin into dstRect of dst, clipped to both buffers. Formats must
  // be equal.
  void copyRectTo(WritablePixelBuffer& dst, const Rect& dstRect, Point srcOrigin) const;
  // Every pixel p of the region in dst receives this buffer's pixel at p + offset, tile by tile.
  void copyRegionTo(Point offset, WritablePixelBuffer& dst, const Region& region,
                    Point tileSize) const;

 protected:
  PixelBuffer() = default;
  PixelBuffer(const PixelFormat& pf_, const Rect& rect_, const ColourMap* cm)
      : pf(pf_), rect(rect_), colourMap(cm) {}

  PixelFormat pf;
  Rect rect;
  const ColourMap* colourMap = nullptr;
};

class WritablePixelBuffer : public PixelBuffer {
 public:
  virtual uint8_t* getPixelsRW(const Rect& r, int* stride) = 0;

  // The operations below clip to the buffer and write pixel values as given, in this format.
  void fillRect(const Rect& r, uint32_t pixel);
  // Copies caller memory into r; src points at r's top-left, rows srcStride pixels apart.
  void putPixels(const Rect& r, const void* src, int srcStride = 0);
  // Each pixel p of dst receives the pixel that was at p - delta.
  void moveRect(const Rect& dst, Point delta);
  // Moves the update's copied region by its copy delta.
  void applyCopy(const UpdateInfo& ui);
  // 1-bit masks, most significant bit first; stride 0 means (width + 7) / 8 bytes.
  void fillMasked(const Rect& r, uint32_t pixel, const uint8_t* mask, int maskStride, int firstBit);
  void putPixelsMasked(const Rect& r, const void* src, const uint8_t* mask, int srcStride,
                       int maskStride, int firstBit);
  void xorRect(const Rect& r, uint32_t value);
  void fillGradient(const Rect& r, const Colour& top, const Colour& bottom);
  void drawFrame(const Rect& r, uint32_t pixel, int thickness);
  // Bresenham from a towards b; b itself is not drawn.
  void drawLine(Point a, Point b, uint32_t pixel);
  void drawRoundedFrame(const Rect& r, int radius, uint32_t pixel);
  // Paints colour through a coverage mask of one byte per pixel (stride 0: r's width).
  void blendMask(const Rect& r, const Colour& colour, const uint8_t* mask, int maskStride = 0);

 protected:
  using PixelBuffer::PixelBuffer;
};

// Pixels in one block of memory that the buffer does not own.
class FullFramePixelBuffer : public WritablePixelBuffer {
 public:
  FullFramePixelBuffer(const PixelFormat& pf, const Rect& rect, const ColourMap* cm, uint8_t* data,
                       int stride = 0);
  // A writable window on parent: r clipped to the parent, with r's top-left as origin.
  FullFramePixelBuffer(WritablePixelBuffer& parent, const Rect& r);

  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;
  uint8_t* getPixelsRW(const Rect& r, int* stride) override;

  // p must lie inside the buffer.
  uint32_t getPixel(Point p) const;
  void setPixel(Point p, uint32_t value);

  uint8_t* getData() { return data; }
  int getStride() const { return stride; }

 protected:
  FullFramePixelBuffer() = default;
  const uint8_t* address(const Rect& r, int* stride) const;

  uint8_t* data = nullptr;
  int stride = 0;
};

// A full-frame buffer whose owner can change its format and size.
class ConfigurablePixelBuffer : public FullFramePixelBuffer {
 public:
  virtual void setPf(const PixelFormat& pf) = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void setColourMap(const ColourMap* cm) { colourMap = cm; }

  bool preserveOnResize = false;
  // Device-backed buffers grab only while this is set.
  bool grabEnabled = true;

 protected:
  using FullFramePixelBuffer::FullFramePixelBuffer;
};

}  // namespace rfb
