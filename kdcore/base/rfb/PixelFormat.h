// How a pixel value encodes a colour: bit fields of a true-colour pixel or an index into a
// colour map, with the 16-byte wire form of the RFB protocol.
#pragma once

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ColourMap;

// Four channels of 0-255; a = 255 is opaque. Colours that carry transparency are premultiplied.
struct Colour {
  int r = 0, g = 0, b = 0, a = 255;

  Colour() = default;
  Colour(int r_, int g_, int b_, int a_ = 255) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const Colour&) const = default;

  // Premultiplied source-over.
  static Colour over(const Colour& src, const Colour& dst) {
    int k = 255 - src.a;
    return Colour(src.r + (k * dst.r + 127) / 255, src.g + (k * dst.g + 127) / 255,
                  src.b + (k * dst.b + 127) / 255, src.a + (k * dst.a + 127) / 255);
  }
  // Paints colour over dst with coverage m (0-255).
  static Colour maskBlend(const Colour& colour, const Colour& dst, int m) {
    int k = 255 - (m * colour.a + 127) / 255;
    return Colour((m * colour.r + k * dst.r + 127) / 255, (m * colour.g + k * dst.g + 127) / 255,
                  (m * colour.b + k * dst.b + 127) / 255, (m * colour.a + k * dst.a + 127) / 255);
  }
};

class PixelFormat {
 public:
  // 8 bpp bgr233.
  PixelFormat();
  PixelFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax, int greenMax,
              int blueMax, int redShift, int greenShift, int blueShift, int alphaShift = 0,
              int alphaMax = 0);

  static const PixelFormat& rgb888();
  static const PixelFormat& bgr888();
  static const PixelFormat& rgb565();
  static const PixelFormat& rgb555();
  static const PixelFormat& rgb222();
  static const PixelFormat& rgb111();
  static const PixelFormat& pal8();
  static const PixelFormat& argb8888();
  static const PixelFormat& rgb888Native();
  static const PixelFormat& bgr888Native();
  static const PixelFormat& argb8888Native();
  static const PixelFormat& abgr8888Native();

  // The 16-byte wire form. read() drops alpha fields that are really a peer's padding.
  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;
  static constexpr int wireSize = 16;
  void readFrom(const uint8_t* wire);
  void writeTo(uint8_t* wire) const;

  bool isValid() const;
  bool equal(const PixelFormat& other) const;
  bool isNativeEndian() const { return bpp == 8 || !bigEndian; }
  bool isByteAligned() const;
  bool hasAlpha() const { return alphaMax != 0; }
  int bytesPerPixel() const { return bpp / 8; }

  // Turns a big-endian format into the equivalent little-endian one; false when it cannot.
  bool makeNativeEndian();
  void updateDepth();
  // Short names: "rgb565", "bgr233", "pal8"... Fields the name does not set are kept.
  bool parse(const char* text);
  // Appends the text form to buf (capacity printBufferSize).
  static constexpr int printBufferSize = 128;
  void print(char* buf) const;

  uint32_t pixelFromRGB(const Colour& c, const ColourMap* cm) const;
  // As pixelFromRGB, with alpha encoded too.
  uint32_t pixelFromColour(const Colour& c, const ColourMap* cm) const;
  Colour rgbFromPixel(uint32_t pixel, const ColourMap* cm) const;
  void colourTo8Bit(Colour& c) const;

  // Byte-reverses 16 and 32 bpp values of a big-endian format; others are returned as given.
  uint32_t swapIfBigEndian(uint32_t p) const {
    if (!bigEndian) return p;
    if (bpp == 32) return __builtin_bswap32(p);
    if (bpp == 16) return __builtin_bswap16(static_cast<uint16_t>(p));
    return p;
  }

  uint8_t bpp;
  uint8_t depth;
  bool bigEndian;
  bool trueColour;
  uint16_t redMax, greenMax, blueMax, alphaMax;
  uint8_t redShift, greenShift, blueShift, alphaShift;
};

// (c * 255 + max / 2) / max, 0 for max 0: a channel of max levels scaled to 0-255.
inline int scaleTo8(int c, int max) {
  return max ? (c * 255 + max / 2) / max : 0;
}
// (c * max + 127) / 255: a 0-255 channel scaled to max levels.
inline int scaleFrom8(int c, int max) {
  return (c * max + 127) / 255;
}

}  // namespace rfb
