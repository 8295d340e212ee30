// Encoding 21: each rectangle one JPEG image of the captured pixels, at a quality the viewer can
// change through the encoder configuration extension. With protocol version 6 every image starts
// with its quality byte and carries no quantisation tables (the viewer derives them from the
// quality); before version 6 the tables go only with the first image after a quality change, so
// a viewer keeps the last ones it received.

#pragma once

#include <rfb/Encoder.h>
#include <rfb/TransPixelBuffer.h>

#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/String.h>

#include <memory>
#include <vector>

namespace rfb {

class JpegException : public plat::Exception {
 public:
  explicit JpegException(const char* text) noexcept;
};

// One libjpeg compression object with its settings and tables, kept across images.
class JpegCompressor {
 public:
  JpegCompressor(int protocolMajor, bool forJrle);
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  void setQuality(int q);
  int getQuality() const { return quality; }
  // r of source as one image into os (with protocol version 6 after the quality byte).
  void compress(const Rect& r, rdr::OutStream& os, const PixelBuffer& source);

  struct Private;

 private:
  // The library part: returns false with message set when the library failed.
  bool compressImage(const Rect& r, const PixelBuffer& source);
  // Hands the library space in os or, once os's space ran out, in the spill buffer.
  void giveSpace();
  // Keeps what the library wrote into the space handed out.
  void commit();
  // Commits, and appends what went to the spill buffer to the stream.
  void drainSpill();

  std::unique_ptr<Private> p;
  TransPixelBuffer rgbView;
  rdr::MemOutStream spill;
  rdr::OutStream* out = nullptr;
  bool spilling = false;
  uint8_t* handedEnd = nullptr;
  const int protocolMajor;
  int quality = -1;
  std::vector<uint8_t> row;
  plat::String message;
};

class JpegEncoder : public Encoder {
 public:
  JpegEncoder(EncoderCallback* callback, int encoding);
  // The JPEG half of JRLE: never a JFIF header.
  JpegEncoder(EncoderCallback* callback, bool forJrle);

  void alignRegion(Region& region, Point gridOrigin) override;
  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
  // Setting 1 is the quality (0 to 100); other settings are ignored.
  bool configure(rdr::InStream& is) override;

  void setQuality(int q) { compressor.setQuality(q); }
  int getQuality() const { return compressor.getQuality(); }

 private:
  JpegCompressor compressor;
};

}  // namespace rfb
