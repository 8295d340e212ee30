#include <rfb/PixelRows.h>

#include <cstddef>
#include <cstring>

namespace rfb {

namespace {

// A pixel of N bytes with no alignment demand: copies compile to single moves.
template <int N>
struct Px {
  uint8_t b[N];
};

template <int N>
void fillRow(uint8_t* row, uint32_t pixel, int count) {
  Px<N> v;
  std::memcpy(v.b, &pixel, N);  // little-endian: the low N bytes
  auto* d = reinterpret_cast<Px<N>*>(row);
  for (int i = 0; i < count; ++i)
    d[i] = v;
}

// Rotations walk the destination in square tiles so that the source column reads stay in cache.
constexpr int tile = 32;

template <int N>
void rotate(const uint8_t* srcBytes, uint8_t* dstBytes, int w, int h, int srcStride, int dstStride,
            int orientation) {
  auto* src = reinterpret_cast<const Px<N>*>(srcBytes);
  auto* dst = reinterpret_cast<Px<N>*>(dstBytes);
  for (int ty = 0; ty < h; ty += tile) {
    int ye = ty + tile < h ? ty + tile : h;
    for (int tx = 0; tx < w; tx += tile) {
      int xe = tx + tile < w ? tx + tile : w;
      for (int y = ty; y < ye; ++y) {
        Px<N>* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        switch (orientation) {
          case 1:  // dst (x, y) = src (y, w - 1 - x)
            for (int x = tx; x < xe; ++x)
              d[x] = src[static_cast<std::ptrdiff_t>(w - 1 - x) * srcStride + y];
            break;
          case 2: {  // dst (x, y) = src (w - 1 - x, h - 1 - y)
            const Px<N>* s = src + static_cast<std::ptrdiff_t>(h - 1 - y) * srcStride + (w - 1);
            for (int x = tx; x < xe; ++x)
              d[x] = s[-x];
            break;
          }
          case 3:  // dst (x, y) = src (h - 1 - y, x)
            for (int x = tx; x < xe; ++x)
              d[x] = src[static_cast<std::ptrdiff_t>(x) * srcStride + (h - 1 - y)];
            break;
        }
      }
    }
  }
}

}  // namespace

void fillPixelRow(uint8_t* row, uint32_t pixel, int count, int bytesPerPixel) {
  if (count <= 0) return;
  switch (bytesPerPixel) {
    case 1:
      std::memset(row, static_cast<uint8_t>(pixel), count);
      break;
    case 2:
      fillRow<2>(row, pixel, count);
      break;
    case 3:
      fillRow<3>(row, pixel, count);
      break;
    case 4:
      fillRow<4>(row, pixel, count);
      break;
  }
}

void copyPixelRows(const uint8_t* src, uint8_t* dst, int width, int height, int bytesPerPixel,
                   int srcStride, int dstStride) {
  if (srcStride == 0) srcStride = width;
  if (dstStride == 0) dstStride = width;
  size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  if (rowBytes == 0 || height <= 0) return;
  std::ptrdiff_t srcStep = static_cast<std::ptrdiff_t>(srcStride) * bytesPerPixel;
  std::ptrdiff_t dstStep = static_cast<std::ptrdiff_t>(dstStride) * bytesPerPixel;
  // Contiguous rows move as one block, unless they overlap downwards, where rows copied top to
  // bottom give another result than one move.
  size_t total = rowBytes * height;
  if (srcStep == dstStep && static_cast<size_t>(srcStep) == rowBytes &&
      (dst <= src || src + total <= dst)) {
    std::memmove(dst, src, total);
    return;
  }
  for (int y = 0; y < height; ++y, src += srcStep, dst += dstStep)
    std::memmove(dst, src, rowBytes);
}

void copyPixelsRotated(const uint8_t* src, uint8_t* dst, Point dstSize, int bytesPerPixel,
                       int srcStride, int dstStride, int orientation) {
  int w = dstSize.x, h = dstSize.y;
  if (w <= 0 || h <= 0) return;
  if (orientation == 0) {
    copyPixelRows(src, dst, w, h, bytesPerPixel, srcStride, dstStride);
    return;
  }
  if (orientation < 0 || orientation > 3) return;
  if (dstStride == 0) dstStride = w;
  if (srcStride == 0) srcStride = orientation == 2 ? w : h;
  switch (bytesPerPixel) {
    case 1:
      rotate<1>(src, dst, w, h, srcStride, dstStride, orientation);
      break;
    case 2:
      rotate<2>(src, dst, w, h, srcStride, dstStride, orientation);
      break;
    case 3:
      rotate<3>(src, dst, w, h, srcStride, dstStride, orientation);
      break;
    case 4:
      rotate<4>(src, dst, w, h, srcStride, dstStride, orientation);
      break;
  }
}

}  // namespace rfb
