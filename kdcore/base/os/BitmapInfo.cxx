/*
 * Translates between pixel formats and bitmap headers. The constructor writes a top-down header
 * and masks from a format, and fromMasks builds one from raw masks with defaults filled in.
 * pixelFormat reads the masks back into a format through maskToMaxAndShift.
 */
#include <os/BitmapInfo.h>

#include <plat/Assertion.h>

namespace os {

BitmapInfo::BitmapInfo(const rfb::PixelFormat& pf, int width, int height) {
  int bytespp = pf.bpp / 8;
  // Rows are rounded up to 4 bytes: at 24 bits and width 5, the 15 bytes become (15 + 3) & ~3 =
  // 16.
  int strideBytes = (bytespp * width + 3) & ~3;
  PLAT_ASSERT_WARN(strideBytes % pf.bytesPerPixel() == 0);
  bmiHeader.biBitCount = pf.bpp;
  bmiHeader.biPlanes = 1;
  bmiHeader.biSizeImage = static_cast<uint32_t>(strideBytes) * height;
  bmiHeader.biWidth = width;
  bmiHeader.biHeight = -height;
  // 16-bit and alpha-less 32-bit buffers carry explicit masks. A 32-bit format with alpha is
  // BI_RGB, which pixelFormat reads back with alpha in the top byte.
  bmiHeader.biCompression =
      (pf.bpp == 16 || (pf.bpp == 32 && !pf.hasAlpha())) ? biBitfields : biRgb;
  bmiColors[0] = uint32_t{pf.redMax} << pf.redShift;
  bmiColors[1] = uint32_t{pf.greenMax} << pf.greenShift;
  bmiColors[2] = uint32_t{pf.blueMax} << pf.blueShift;
}

BitmapInfo BitmapInfo::fromMasks(int bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue) {
  BitmapInfo bi;
  bi.bmiHeader.biBitCount = static_cast<uint16_t>(bitsPerPixel);
  bi.bmiHeader.biPlanes = 1;
  if (red | green | blue) {
    bi.bmiHeader.biCompression = biBitfields;
    bi.bmiColors[0] = red;
    bi.bmiColors[1] = green;
    bi.bmiColors[2] = blue;
  }
  // Masks given explicitly are kept. All-zero masks leave the header as BI_RGB, whose defaults are
  // filled in here; at 8 bits the masks stay zero.
  bi.fillDefaultMasks();
  return bi;
}

void BitmapInfo::fillDefaultMasks() {
  if (bmiHeader.biCompression == biBitfields || bmiHeader.biBitCount == 8) return;
  switch (bmiHeader.biBitCount) {
    case 16:
      bmiColors[0] = 0x7c00, bmiColors[1] = 0x03e0, bmiColors[2] = 0x001f;
      break;
    case 24:
    case 32:
      bmiColors[0] = 0xff0000, bmiColors[1] = 0x00ff00, bmiColors[2] = 0x0000ff;
      break;
    default:
      throw plat::Exception("BitmapInfo: invalid bpp %d", bmiHeader.biBitCount);
  }
}

void BitmapInfo::maskToMaxAndShift(uint32_t mask, uint16_t* max, uint8_t* shift) {
  // A zero mask is refused before the trailing-zero count, which is undefined for zero. Mask
  // 0x03e0 gives shift 5 and max 0x1f = 31.
  if (!mask) throw plat::AssertionFail("mask", __FILE__, __LINE__);
  *shift = static_cast<uint8_t>(__builtin_ctz(mask));
  *max = static_cast<uint16_t>(mask >> *shift);
}

rfb::PixelFormat BitmapInfo::pixelFormat() const {
  rfb::PixelFormat pf;
  // Palette depths below 8 read as 8 bits, with no true colour and zero masks.
  pf.bpp = static_cast<uint8_t>(bmiHeader.biBitCount < 8 ? 8 : bmiHeader.biBitCount);
  pf.depth = pf.bpp;
  pf.bigEndian = false;
  pf.trueColour = bmiHeader.biBitCount > 8;
  pf.redMax = pf.greenMax = pf.blueMax = pf.alphaMax = 0;
  pf.redShift = pf.greenShift = pf.blueShift = pf.alphaShift = 0;
  if (bmiHeader.biBitCount > 8) {
    maskToMaxAndShift(bmiColors[0], &pf.redMax, &pf.redShift);
    maskToMaxAndShift(bmiColors[1], &pf.greenMax, &pf.greenShift);
    maskToMaxAndShift(bmiColors[2], &pf.blueMax, &pf.blueShift);
    if (bmiHeader.biCompression == biRgb && bmiHeader.biBitCount == 32)
      maskToMaxAndShift(0xff000000, &pf.alphaMax, &pf.alphaShift);
    pf.updateDepth();
  }
  PLAT_ASSERT_WARN(pf.isValid());
  return pf;
}

}  // namespace os
