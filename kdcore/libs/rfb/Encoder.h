// Rectangle encoders and the process-wide registry of them by encoding number. An encoder turns
// a rectangle of a pixel buffer (already in the client's pixel format) into one encoding's
// payload; it knows neither the protocol version nor the framing, which the message writer that
// owns it supplies through EncoderCallback.

#pragma once

#include <plat/DString.h>
#include <rfb/Rect.h>
#include <rfb/Region.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <span>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class PixelBuffer;

// Encoding and pseudo-encoding numbers.
enum : int {
  encodingRaw = 0,
  encodingCopyRect = 1,
  encodingRRE = 2,
  encodingHextile = 5,
  encodingZlib = 6,
  encodingTRLE = 15,
  encodingZRLE = 16,
  encodingJPEG = 21,
  encodingJRLE = 22,
  encodingZRLE2 = 24,
  pseudoEncodingCursor = -239,
  pseudoEncodingDesktopSize = -223,
  pseudoEncodingCursorWithAlphaOld = -311,
  pseudoEncodingCursorWithAlpha = -314,
};

// What an encoder needs of the writer that owns it.
class EncoderCallback {
 public:
  virtual ~EncoderCallback() = default;

  // A placeholder rectangle; only a writer that announced a rectangle count writes one.
  virtual void writeEmptyRect() {}
  // Writes the header of a rectangle and returns the stream for its payload. With relative
  // set, r is in framebuffer coordinates and the writer moves it to the client's origin.
  virtual rdr::OutStream& startRect(const Rect& r, int encoding, bool relative) = 0;
  virtual void endRect(bool flush) = 0;
  // Scratch memory of at least required pixels, up to requested ones where the writer's limit
  // allows; *count receives the capacity in pixels. Valid until the next call.
  virtual uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* count) = 0;
  virtual int getOutLength() { return 0; }
  virtual int getProtocolMajor() { return 4; }
  // The rectangles an encoder writes for a region: the region's own here; a writer with a
  // size limit cuts them into tiles. Valid until the next call.
  virtual std::span<const RgnRect> getRects(const Region& region);

 private:
  // Keeps the region's boxes alive for the span handed out.
  Region rectsOf_;
};

class Encoder {
 public:
  using Factory = std::unique_ptr<Encoder> (*)(EncoderCallback* callback, int encoding);

  Encoder(EncoderCallback* callback, int encoding) : callback(callback), encoding(encoding) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  virtual ~Encoder() = default;

  // May widen the region about to be sent (to a grid anchored at gridOrigin).
  virtual void alignRegion(Region& region, Point gridOrigin) {}
  virtual int getNumRects(const Region& region);
  // Writes every rectangle of the region. sent starts as the region; an encoder that sends
  // less takes out what it left and returns false.
  virtual bool writeRects(const Region& region, const PixelBuffer& pixels,
                          const PixelBuffer& sourcePixels, Region& sent);
  virtual bool writeRect(const Rect& r, const PixelBuffer& pixels, const PixelBuffer& sourcePixels);
  // The payload of one rectangle.
  virtual void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                          const PixelBuffer& sourcePixels) = 0;
  // Forgets compression state: the next rectangle starts like the first.
  virtual void reset() {}
  // Reads an encoder configuration body; false while it has not fully arrived.
  virtual bool configure(rdr::InStream& is) { return true; }

  int getEncoding() const { return encoding; }

  // The registry. Registration happens before connections exist; afterwards it is only read.
  static void registerEncoder(int number, Factory factory, bool add);
  static std::unique_ptr<Encoder> createEncoder(int number, EncoderCallback* callback);
  static bool isRegistered(int number);
  // Every registered number, ascending; valid until the next call.
  static std::span<const int> getEncodings();

 protected:
  EncoderCallback* const callback;
  const int encoding;
};

// The name of an encoding, or "[unknown encoding %d]".
plat::DString encodingName(int number);
// The number of a name (ASCII case ignored), or -1.
int encodingNum(const char* name);
// "Name(n) Name(n) ..." for a log line; once longer than maxLength it ends with " ...".
plat::DString encodingsToString(std::span<const int> list, int maxLength = INT_MAX);
bool encodingIsLossless(int number);
bool encodingIsJpeg(int number);

}  // namespace rfb
