/*
 * Hands each rectangle, and resets, to a run-length tile coder of 16x16 tiles that reuses palettes
 * and starts afresh per rectangle. The encoder serves as the coder's hooks, and sourcePixels is
 * unused.
 */
#include <rfbenc/TRLEEncoder.h>

namespace rfb {

TRLEEncoder::TRLEEncoder(EncoderCallback* callback, int encoding)
    : Encoder(callback, encoding),
      coder(callback, this,
            {.tileSize = 16, .paletteReuse = true, .resetPerRect = true, .filterMode = false}) {}

void TRLEEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                             const PixelBuffer&) {
  coder.encodeRect(r, os, pixels);
}

void TRLEEncoder::reset() {
  coder.reset();
}

}  // namespace rfb
