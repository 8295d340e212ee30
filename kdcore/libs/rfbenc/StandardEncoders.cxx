/*
 * Registers each built-in encoder class under its encoding number, through one factory shape. A
 * static flag makes every call after the first return at once.
 */
#include <rfbenc/StandardEncoders.h>

#include <rfbenc/HextileEncoder.h>
#include <rfbenc/JpegEncoder.h>
#include <rfbenc/JrleEncoder.h>
#include <rfbenc/RawEncoder.h>
#include <rfbenc/TRLEEncoder.h>
#include <rfbenc/ZRLEEncoder.h>

#include <memory>

namespace rfb {

namespace {

// Adapts each constructor to the factory signature. Every encoder here takes the callback and the
// encoding number, though JrleEncoder ignores the number.
template <typename E>
std::unique_ptr<Encoder> make(EncoderCallback* callback, int encoding) {
  return std::make_unique<E>(callback, encoding);
}

}  // namespace

void registerStandardEncoders() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Encoder::registerEncoder(encodingRaw, make<RawEncoder>, true);
  Encoder::registerEncoder(encodingHextile, make<HextileEncoder>, true);
  Encoder::registerEncoder(encodingZRLE, make<ZRLEEncoder>, true);
  Encoder::registerEncoder(encodingZRLE2, make<ZRLE2Encoder>, true);
  Encoder::registerEncoder(encodingTRLE, make<TRLEEncoder>, true);
  Encoder::registerEncoder(encodingJPEG, make<JpegEncoder>, true);
  Encoder::registerEncoder(encodingJRLE, make<JrleEncoder>, true);
}

}  // namespace rfb
