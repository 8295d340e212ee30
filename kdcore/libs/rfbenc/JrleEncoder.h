// Encoding 22 (JRLE): JPEG and ZRLE within one rectangle. Each row of 16x16 blocks is sent as
// strips of neighbouring blocks with the same verdict; a block goes to JPEG when coarsening its
// colours makes it much cheaper for the run-length coder (a photo), else to ZRLE with colours
// limited to an effective precision (JrleReducedFormat).

#pragma once

#include <rfb/Encoder.h>
#include <rfb/PixelFormat.h>
#include <rfb/TransPixelBuffer.h>
#include <rfbenc/JpegEncoder.h>
#include <rfbenc/XrleTileCoder.h>
#include <rfbenc/ZRLEEncoder.h>

#include <optional>

namespace rfb {

class JrleEncoder : public Encoder {
 public:
  // Always encoding 22, whatever number it is created for.
  JrleEncoder(EncoderCallback* callback, int encoding);

  void alignRegion(Region& region, Point gridOrigin) override;
  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
  void reset() override;

  enum StripType : uint8_t { stripJpeg = 0, stripZrle = 1 };

  // The colour precision of the ZRLE strips: none for a colour-map name.
  static std::optional<PixelFormat> effectiveFormat(const char* name);

 private:
  // True when the block should be JPEG.
  bool isJpegBlock(const Rect& block, const PixelBuffer& sourcePixels);
  void writeStrip(const Rect& strip, bool jpeg, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels);

  JpegEncoder jpeg;
  ZRLEEncoder zrle;
  XrleTileCoder analyser;
  uint32_t block[16 * 16 + 1];
  TransPixelBuffer decisionView;
  TransPixelBuffer zrleView;
  std::optional<PixelFormat> reduced;
  int depth = 0;
};

}  // namespace rfb
