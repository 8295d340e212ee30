// Encoding 15 (TRLE, RFC 6143): the run-length tile coder's 16x16 tiles written uncompressed into
// the rectangle, the one run-length encoding whose tiles reuse the previous tile's palette.

#pragma once

#include <rfb/Encoder.h>
#include <rfbenc/XrleTileCoder.h>

namespace rfb {

class TRLEEncoder : public Encoder, private XrleCallback {
 public:
  TRLEEncoder(EncoderCallback* callback, int encoding);

  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
  void reset() override;

 private:
  XrleTileCoder coder;
};

}  // namespace rfb
