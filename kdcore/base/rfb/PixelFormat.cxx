/*
 * Converts colours to and from pixel values of a format, moves formats to and from the 16-byte RFB
 * wire form, and checks, compares, parses and prints them. Named formats are function-local
 * statics shared by reference. Channels scale between each field's max and 0-255 with rounding,
 * and each pixel value passes through swapIfBigEndian on its way in or out.
 */
#include <rfb/ColourMap.h>
#include <rfb/PixelFormat.h>

#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <strings.h>
#include <cstdlib>
#include <cstring>

namespace rfb {

namespace {

// Counts set bits, which is a channel's width when its max is a contiguous low mask: 31 gives 5.
int bits(unsigned v) {
  return __builtin_popcount(v);
}

// Shifts come from other processes; one of 32 or more must not reach the shift operator.
uint32_t field(uint32_t p, unsigned shift, unsigned max) {
  return shift < 32 ? (p >> shift) & max : 0;
}
uint32_t place(uint32_t v, unsigned shift) {
  return shift < 32 ? v << shift : 0;
}

// All print output goes through here with capacity printBufferSize, so buf must hold that many
// bytes.
template <typename... Args>
void appendf(char* buf, const char* fmt, Args... args) {
  plat::strAppendFmtN(buf, PixelFormat::printBufferSize, fmt, args...);
}

struct Component {
  int max, shift;
};

// a sits directly above b: a's field starts where b's ends.
bool above(Component a, Component b) {
  // d is the bit distance between the fields; b fills it exactly when b.max + 1 is 2 to the d. In
  // rgb565, green at shift 5 sits above blue at shift 0 with max 31; d < 32 keeps the shift
  // defined.
  int d = a.shift - b.shift;
  return d > 0 && d < 32 && (1u << d) == static_cast<unsigned>(b.max) + 1;
}

bool reachesTop(Component c, int depth) {
  int d = depth - c.shift;
  return c.shift < depth && d < 32 && (1u << d) == static_cast<unsigned>(c.max) + 1;
}

// Tries the three packed layouts with hi above mid above lo; prints and answers true on a match.
bool printLayout(const PixelFormat& pf, char* buf, Component hi, Component mid, Component lo,
                 const char* name) {
  // The layouts print as " rgba8888" with alpha below lo, " rgb565" with no alpha and lo at bit 0,
  // and " argb8888" with alpha above hi reaching the depth; argb8888 matches the last, alpha at 24
  // being 8 bits above red at 16.
  Component alpha{pf.alphaMax, pf.alphaShift};
  bool alphaAtBottom = pf.alphaShift == 0 && lo.shift != 0 && lo.shift < 32 &&
                       (1u << lo.shift) == static_cast<unsigned>(pf.alphaMax) + 1;
  if (reachesTop(hi, pf.depth) && pf.alphaMax != 0 && alphaAtBottom) {
    appendf(buf, " %sa%d%d%d%d", name, bits(hi.max), bits(mid.max), bits(lo.max),
            bits(pf.alphaMax));
    return true;
  }
  if (reachesTop(hi, pf.depth) && pf.alphaMax == 0 && lo.shift == 0) {
    appendf(buf, " %s%d%d%d", name, bits(hi.max), bits(mid.max), bits(lo.max));
    return true;
  }
  if (pf.alphaMax != 0 && lo.shift == 0 && above(alpha, hi) && reachesTop(alpha, pf.depth)) {
    appendf(buf, " a%s%d%d%d%d", name, bits(pf.alphaMax), bits(hi.max), bits(mid.max),
            bits(lo.max));
    return true;
  }
  return false;
}

}  // namespace

// bgr233: red in bits 0-2, green in 3-5, blue in 6-7.
PixelFormat::PixelFormat() : PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6) {}

PixelFormat::PixelFormat(int bpp_, int depth_, bool bigEndian_, bool trueColour_, int redMax_,
                         int greenMax_, int blueMax_, int redShift_, int greenShift_,
                         int blueShift_, int alphaShift_, int alphaMax_)
    : bpp(bpp_),
      depth(depth_),
      bigEndian(bigEndian_),
      trueColour(trueColour_),
      redMax(redMax_),
      greenMax(greenMax_),
      blueMax(blueMax_),
      alphaMax(alphaMax_),
      redShift(redShift_),
      greenShift(greenShift_),
      blueShift(blueShift_),
      alphaShift(alphaShift_) {}

// Each named format is built on the first call and the same object returned afterwards; all are
// little-endian.
const PixelFormat& PixelFormat::rgb888() {
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 16, 8, 0);
  return pf;
}
const PixelFormat& PixelFormat::bgr888() {
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 0, 8, 16);
  return pf;
}
const PixelFormat& PixelFormat::rgb565() {
  static const PixelFormat pf(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb555() {
  static const PixelFormat pf(16, 15, false, true, 31, 31, 31, 10, 5, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb222() {
  static const PixelFormat pf(8, 6, false, true, 3, 3, 3, 4, 2, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb111() {
  static const PixelFormat pf(8, 3, false, true, 1, 1, 1, 2, 1, 0);
  return pf;
}
const PixelFormat& PixelFormat::pal8() {
  static const PixelFormat pf(8, 8, false, false, 0, 0, 0, 0, 0, 0);
  return pf;
}
const PixelFormat& PixelFormat::argb8888() {
  static const PixelFormat pf(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  return pf;
}

namespace {
// Works on a copy; a big-endian format that is not byte-aligned comes back unchanged.
PixelFormat native(PixelFormat pf) {
  if (pf.bigEndian) pf.makeNativeEndian();
  return pf;
}
}  // namespace

const PixelFormat& PixelFormat::rgb888Native() {
  static const PixelFormat pf = native(rgb888());
  return pf;
}
const PixelFormat& PixelFormat::bgr888Native() {
  static const PixelFormat pf = native(bgr888());
  return pf;
}
const PixelFormat& PixelFormat::argb8888Native() {
  static const PixelFormat pf = native(argb8888());
  return pf;
}
const PixelFormat& PixelFormat::abgr8888Native() {
  static const PixelFormat pf =
      native(PixelFormat(32, 32, false, true, 255, 255, 255, 0, 8, 16, 24, 255));
  return pf;
}

// Bytes: bpp, depth, two flags, three big-endian 16-bit maxes, the red, green, blue and alpha
// shifts, then alphaMax. An rgb888 at depth 24 with nonzero alpha padding counts 32 bits and loses
// its alpha fields.
void PixelFormat::readFrom(const uint8_t* w) {
  auto u16 = [&](int i) { return static_cast<uint16_t>(w[i] << 8 | w[i + 1]); };
  bpp = w[0];
  depth = w[1];
  bigEndian = w[2] != 0;
  trueColour = w[3] != 0;
  redMax = u16(4);
  greenMax = u16(6);
  blueMax = u16(8);
  redShift = w[10];
  greenShift = w[11];
  blueShift = w[12];
  alphaShift = w[13];
  alphaMax = u16(14);
  // The alpha fields were padding in classic RFB: take them only when they make up the depth.
  int n = bits(redMax) + bits(greenMax) + bits(blueMax) + bits(alphaMax);
  if (n != depth) {
    alphaMax = 0;
    alphaShift = 0;
  } else if (alphaMax == 0) {
    alphaShift = 0;
  }
}

void PixelFormat::writeTo(uint8_t* w) const {
  w[0] = bpp;
  w[1] = depth;
  w[2] = bigEndian ? 1 : 0;
  w[3] = trueColour ? 1 : 0;
  w[4] = redMax >> 8, w[5] = redMax & 0xff;
  w[6] = greenMax >> 8, w[7] = greenMax & 0xff;
  w[8] = blueMax >> 8, w[9] = blueMax & 0xff;
  w[10] = redShift;
  w[11] = greenShift;
  w[12] = blueShift;
  w[13] = alphaShift;
  w[14] = alphaMax >> 8, w[15] = alphaMax & 0xff;
}

void PixelFormat::read(rdr::InStream& is) {
  uint8_t w[wireSize];
  is.readBytes(w, wireSize);
  readFrom(w);
}

void PixelFormat::write(rdr::OutStream& os) const {
  uint8_t w[wireSize];
  writeTo(w);
  os.writeBytes(w, wireSize);
}

// Each channel's highest bit, its width plus shift, must fit in bpp: rgb565 red gives 5 + 11 = 16.
// Colour-map formats need only depth 8 or less.
bool PixelFormat::isValid() const {
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (depth == 0 || depth > bpp) return false;
  if (!trueColour) return depth <= 8;
  auto fits = [&](int max, int shift) { return bits(max) + shift <= bpp; };
  return fits(redMax, redShift) && fits(greenMax, greenShift) && fits(blueMax, blueShift) &&
         fits(alphaMax, alphaShift);
}

// Byte order is ignored at 8 bpp, and colour-map formats are equal without comparing channel
// fields.
bool PixelFormat::equal(const PixelFormat& o) const {
  if (bpp != o.bpp || depth != o.depth || trueColour != o.trueColour) return false;
  if (bpp != 8 && bigEndian != o.bigEndian) return false;
  if (!trueColour) return true;
  return redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax &&
         alphaMax == o.alphaMax && redShift == o.redShift && greenShift == o.greenShift &&
         blueShift == o.blueShift && alphaShift == o.alphaShift;
}

bool PixelFormat::isByteAligned() const {
  return redMax <= 255 && greenMax <= 255 && blueMax <= 255 && alphaMax <= 255 &&
         redShift % 8 == 0 && greenShift % 8 == 0 && blueShift % 8 == 0 && alphaShift % 8 == 0;
}

// Reversing the bytes mirrors each channel's byte position: shift s becomes bpp - s - 8, so red at
// 16 in a big-endian 32 bpp format moves to 8. Unaligned formats return false unchanged.
bool PixelFormat::makeNativeEndian() {
  if (!bigEndian) return true;
  if (bpp == 8) {
    bigEndian = false;
    return true;
  }
  if (!isByteAligned()) return false;
  bigEndian = false;
  redShift = bpp - redShift - 8;
  greenShift = bpp - greenShift - 8;
  blueShift = bpp - blueShift - 8;
  if (alphaMax != 0) alphaShift = bpp - alphaShift - 8;
  return true;
}

// Depth becomes the count of bits set in any channel mask, so overlapping fields count once;
// colour-map formats keep theirs.
void PixelFormat::updateDepth() {
  if (!trueColour) return;
  uint64_t mask = (uint64_t{redMax} << redShift) | (uint64_t{greenMax} << greenShift) |
                  (uint64_t{blueMax} << blueShift) | (uint64_t{alphaMax} << alphaShift);
  depth = __builtin_popcountll(mask);
}

// Names are "pal" with a depth of 1 to 8, or "rgb" or "bgr" and three digits 1-9 giving field
// widths from the top down. "rgb565" sets red max 31 shift 11, green max 63 shift 5, blue max 31
// shift 0; "bgr233" rebuilds the default format. Alpha fields are left alone.
bool PixelFormat::parse(const char* text) {
  trueColour = strncasecmp(text, "pal", 3) != 0;
  int newDepth;
  if (!trueColour) {
    long n = std::strtol(text + 3, nullptr, 10);
    if (n < 1 || n > 8) return false;
    newDepth = static_cast<int>(n);
  } else {
    bool rgb = strncasecmp(text, "rgb", 3) == 0;
    if (std::strlen(text) != 6 || (!rgb && strncasecmp(text, "bgr", 3) != 0)) return false;
    int d[3];
    for (int i = 0; i < 3; ++i) {
      d[i] = text[3 + i] - '0';
      if (d[i] < 1 || d[i] > 9) return false;
    }
    newDepth = d[0] + d[1] + d[2];
    greenMax = (1 << d[1]) - 1;
    greenShift = d[2];
    int topMax = (1 << d[0]) - 1, bottomMax = (1 << d[2]) - 1, topShift = d[1] + d[2];
    if (rgb) {
      redMax = topMax, redShift = topShift, blueMax = bottomMax, blueShift = 0;
    } else {
      blueMax = topMax, blueShift = topShift, redMax = bottomMax, redShift = 0;
    }
  }
  depth = newDepth;
  bigEndian = false;
  // bpp is 8, 16 or 32, never 24: rgb888 gets 32.
  bpp = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  return true;
}

// rgb565 prints "depth 16 (16 bpp) little-endian rgb565"; formats whose channels are not stacked
// in rgb or bgr order, or that no layout matches, list each max and shift.
void PixelFormat::print(char* buf) const {
  appendf(buf, "depth %d (%d bpp)", depth, bpp);
  if (bpp != 8) appendf(buf, " %s-endian", bigEndian ? "big" : "little");
  if (!trueColour) {
    appendf(buf, "%s", " colour-map");
    return;
  }
  Component r{redMax, redShift}, g{greenMax, greenShift}, b{blueMax, blueShift};
  if (above(g, b) && above(r, g)) {
    if (printLayout(*this, buf, r, g, b, "rgb")) return;
  } else if (above(g, r) && above(b, g)) {
    if (printLayout(*this, buf, b, g, r, "bgr")) return;
  }
  appendf(buf, " rgb max %d,%d,%d shift %d,%d,%d", redMax, greenMax, blueMax, redShift, greenShift,
          blueShift);
  if (alphaMax != 0) appendf(buf, " alpha max %d shift %d", alphaMax, alphaShift);
}

// Colour-map formats look the colour up in cm, 0 without a map. For rgb565, Colour(255, 128, 0)
// scales to 31, 32 and 0 and packs to 0xFC00.
uint32_t PixelFormat::pixelFromRGB(const Colour& c, const ColourMap* cm) const {
  uint32_t p;
  if (trueColour) {
    int r = c.r, g = c.g, b = c.b;
    if (redMax != 255 || greenMax != 255 || blueMax != 255) {
      r = scaleFrom8(r, redMax), g = scaleFrom8(g, greenMax), b = scaleFrom8(b, blueMax);
    }
    p = place(r, redShift) | place(g, greenShift) | place(b, blueShift);
  } else {
    p = cm ? cm->lookup(c) : 0;
  }
  return swapIfBigEndian(p);
}

// Alpha is placed only when the format has an alpha field; colour-map formats ignore it.
uint32_t PixelFormat::pixelFromColour(const Colour& c, const ColourMap* cm) const {
  if (!trueColour) return swapIfBigEndian(cm ? cm->lookup(c) : 0);
  int r = c.r, g = c.g, b = c.b, a = c.a;
  if (redMax != 255 || greenMax != 255 || blueMax != 255) {
    r = scaleFrom8(r, redMax), g = scaleFrom8(g, greenMax), b = scaleFrom8(b, blueMax);
  }
  if (alphaMax != 255) a = scaleFrom8(a, alphaMax);
  uint32_t p = place(r, redShift) | place(g, greenShift) | place(b, blueShift);
  if (alphaMax != 0) p |= place(a, alphaShift);
  return swapIfBigEndian(p);
}

// Colour-map pixels start as opaque black, returned as is without a map, and always come back
// opaque. True-colour alpha is 255 for formats without alpha, else scaled with rounding: max 3 and
// value 2 give 170.
Colour PixelFormat::rgbFromPixel(uint32_t p, const ColourMap* cm) const {
  p = swapIfBigEndian(p);
  Colour c;
  if (!trueColour) {
    c = Colour(0, 0, 0, 255);
    if (cm) cm->getColour(static_cast<int>(p), c);
    c.a = 255;
    return c;
  }
  c.r = field(p, redShift, redMax);
  c.g = field(p, greenShift, greenMax);
  c.b = field(p, blueShift, blueMax);
  int a = field(p, alphaShift, alphaMax);
  colourTo8Bit(c);
  c.a = alphaMax == 255 ? a : alphaMax == 0 ? 255 : (a * 255 + alphaMax / 2) / alphaMax;
  return c;
}

void PixelFormat::colourTo8Bit(Colour& c) const {
  if (!trueColour || (redMax == 255 && greenMax == 255 && blueMax == 255)) return;
  c.r = scaleTo8(c.r, redMax);
  c.g = scaleTo8(c.g, greenMax);
  c.b = scaleTo8(c.b, blueMax);
}

}  // namespace rfb
