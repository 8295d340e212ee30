// Encoding 5 (RFC 6143): 16x16 tiles, each raw or a background with an optional foreground and
// subrectangles. Background and foreground are sent only when they differ from the previous
// tile's, so a run of tiles of one colour costs a byte each.

#pragma once

#include <rfb/Encoder.h>

namespace rfb {

class HextileEncoder : public Encoder {
 public:
  using Encoder::Encoder;

  // Writes nothing for a pixel size other than 1, 2 or 4 bytes.
  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
};

}  // namespace rfb
