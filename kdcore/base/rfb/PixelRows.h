// Block operations on raw pixel memory. Strides are in pixels; 0 means the width.
#pragma once

#include <rfb/Rect.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rfb {

// Writes pixel count times; bytesPerPixel 1 to 4, others write nothing.
void fillPixelRow(uint8_t* row, uint32_t pixel, int count, int bytesPerPixel);

// One overlap-safe move per row.
void copyPixelRows(const uint8_t* src, uint8_t* dst, int width, int height, int bytesPerPixel,
                   int srcStride, int dstStride);

// Copies a block turned by orientation * 90 degrees clockwise into a dstSize.x by dstSize.y
// destination (the source is dstSize.y by dstSize.x when the orientation is odd).
void copyPixelsRotated(const uint8_t* src, uint8_t* dst, Point dstSize, int bytesPerPixel,
                       int srcStride, int dstStride, int orientation);

// Pixel access by size: 24-bit pixels are three bytes, least significant first.
inline uint32_t readPixel(const uint8_t* p, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      return p[0] | p[1] << 8 | p[2] << 16;
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  return 0;
}

inline void writePixel(uint8_t* p, uint32_t v, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      *p = static_cast<uint8_t>(v);
      break;
    case 2: {
      uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(p, &w, 2);
      break;
    }
    case 3:
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    case 4:
      std::memcpy(p, &v, 4);
      break;
  }
}

}  // namespace rfb
