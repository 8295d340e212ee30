/*
 * Writes the rectangle's rows from the translated buffer one after another; an empty rectangle
 * writes nothing.
 */
#include <rfbenc/RawEncoder.h>

#include <rfb/PixelBuffer.h>

#include <rdr/OutStream.h>

namespace rfb {

void RawEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                            const PixelBuffer&) {
  if (r.isEmpty()) return;
  int stride;
  const uint8_t* row = pixels.getPixelsR(r, &stride);
  const int bpp = pixels.bytesPerPixel();
  const int rowBytes = r.width() * bpp;
  // The stride counts pixels, so the step is multiplied by the bytes per pixel.
  for (int y = 0; y < r.height(); ++y, row += stride * bpp)
    os.writeBytes(row, rowBytes);
}

}  // namespace rfb
