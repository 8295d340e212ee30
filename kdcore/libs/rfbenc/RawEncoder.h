// Encoding 0: the rectangle's pixels as the translated buffer holds them, row after row.

#pragma once

#include <rfb/Encoder.h>

namespace rfb {

class RawEncoder : public Encoder {
 public:
  using Encoder::Encoder;

  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
};

}  // namespace rfb
