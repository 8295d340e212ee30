// The device-independent bitmap header that describes a pixel buffer's memory: a 40-byte
// BITMAPINFOHEADER followed by 256 four-byte entries (the red, green and blue masks of a
// bit-field bitmap, or a colour table). Buffers laid out by it have top-down rows padded to 4
// bytes, which is also the row layout of an X ZPixmap image.
#pragma once

#include <rfb/PixelFormat.h>

#include <cstdint>

namespace os {

class XDisplay;

constexpr uint32_t biRgb = 0;
constexpr uint32_t biBitfields = 3;

struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows top-down
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct BitmapInfo {
  BitmapInfoHeader bmiHeader;
  uint32_t bmiColors[256] = {};  // masks (bit fields) or colour table entries (0x00RRGGBB)

  BitmapInfo() = default;
  // The header of a top-down buffer of that format and size.
  BitmapInfo(const rfb::PixelFormat& pf, int width, int height);
  // The header of a bitmap with these bits per pixel and colour masks (all zero: BI_RGB).
  static BitmapInfo fromMasks(int bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue);

  // Bytes per row: whole pixels padded to 4 bytes.
  int rowBytes() const { return static_cast<int>(bmiHeader.biSizeImage) / heightAbs(); }
  int heightAbs() const {
    return bmiHeader.biHeight < 0 ? -bmiHeader.biHeight : bmiHeader.biHeight;
  }

  // Default masks of a BI_RGB bitmap: 5-5-5 at 16 bits, 8-8-8 at 24 and 32; throws
  // "BitmapInfo: invalid bpp %d" for other depths above 8.
  void fillDefaultMasks();
  rfb::PixelFormat pixelFormat() const;
  // A zero mask throws the assertion failure "mask".
  static void maskToMaxAndShift(uint32_t mask, uint16_t* max, uint8_t* shift);
};
static_assert(sizeof(BitmapInfo) == 1064);

// The pixel format of the X screen, from its default visual's masks; nativeBpp (may be null)
// receives the screen's own bits per pixel. A 24-bit screen reads as 32 bits per pixel, so that
// rows always hold whole pixels.
rfb::PixelFormat screenPixelFormat(const XDisplay& dpy, uint8_t* nativeBpp);

}  // namespace os
