/*
 * Holds the per-pixel colour operators and the compositor that clips a source buffer onto a
 * destination. It takes a direct rectangle copy when the operator is a copy and the formats match.
 * Otherwise it converts each pixel to a Colour and back, through a loop specialised for the byte
 * sizes of both formats. It also blends a solid colour through an 8-bit coverage mask, unpacking
 * 32-bit pixels directly when the buffer is rgb888.
 */
#include <rfb/Composite.h>
#include <rfb/PixelRows.h>

#include <cstring>

namespace rfb {

void pixelOpCopy(const Colour& src, Colour& dst) {
  dst = src;
}

void pixelOpBlend(const Colour& src, Colour& dst) {
  dst = Colour::over(src, dst);
}

// Divides each channel by alpha with rounding; for example, r = 64 and a = 128 give (16320 + 64) /
// 128 = 128. Zero alpha yields transparent black instead of dividing by zero.
void pixelOpUnpremultiply(const Colour& src, Colour& dst) {
  int a = src.a;
  if (a == 0) {
    dst = Colour(0, 0, 0, 0);
    return;
  }
  dst = Colour((src.r * 255 + a / 2) / a, (src.g * 255 + a / 2) / a, (src.b * 255 + a / 2) / a, a);
}

void pixelOpPremultiply(const Colour& src, Colour& dst) {
  int a = src.a;
  // Multiplies by alpha / 255 with rounding; for example, r = 255 and a = 128 give (32640 + 127) /
  // 255 = 128.
  dst = Colour((src.r * a + 127) / 255, (src.g * a + 127) / 255, (src.b * a + 127) / 255, a);
}

namespace {
int grey(const Colour& c) {
  // The three weights sum to 65536, so after the shift white (255, 255, 255) stays 255 and the
  // result never exceeds 255.
  return (19661 * c.r + 38666 * c.g + 7209 * c.b) >> 16;
}
}  // namespace

void pixelOpGrey(const Colour& src, Colour& dst) {
  int y = grey(src);
  dst = Colour(y, y, y, src.a);
}

void pixelOpGreyOver(const Colour& colour, Colour& dst) {
  int y = grey(colour);
  dst = Colour::over(Colour(y, y, y, colour.a), dst);
}

void pixelOpHalfTint(const Colour& colour, Colour& dst) {
  // A coverage of 127 out of 255 lays the colour at about half strength.
  dst = Colour::maskBlend(colour, dst, 127);
}

namespace {

// One loop instance per pair of pixel sizes, so the size dispatch stays out of the loop.
template <int SB, int DB>
void compositeLoop(const uint8_t* s, int sStride, const PixelFormat& spf, const ColourMap* scm,
                   uint8_t* d, int dStride, const PixelFormat& dpf, const ColourMap* dcm, int w,
                   int h, PixelOp op) {
  // Strides are in pixels, so each row advance multiplies by the byte size; the ptrdiff_t product
  // keeps large offsets from overflowing int.
  for (int y = 0; y < h;
       ++y, s += static_cast<ptrdiff_t>(sStride) * SB, d += static_cast<ptrdiff_t>(dStride) * DB) {
    for (int x = 0; x < w; ++x) {
      Colour sc = spf.rgbFromPixel(readPixel(s + x * SB, SB), scm);
      Colour dc = dpf.rgbFromPixel(readPixel(d + x * DB, DB), dcm);
      op(sc, dc);
      writePixel(d + x * DB, dpf.pixelFromColour(dc, dcm), DB);
    }
  }
}

using Loop = void (*)(const uint8_t*, int, const PixelFormat&, const ColourMap*, uint8_t*, int,
                      const PixelFormat&, const ColourMap*, int, int, PixelOp);

// Picks the instantiation for a source byte size; sizes outside 1 to 4 give null, which composite
// rules out first through validSize.
template <int DB>
Loop loopFor(int sb) {
  switch (sb) {
    case 1:
      return compositeLoop<1, DB>;
    case 2:
      return compositeLoop<2, DB>;
    case 3:
      return compositeLoop<3, DB>;
    case 4:
      return compositeLoop<4, DB>;
  }
  return nullptr;
}

Loop loopFor(int sb, int db) {
  switch (db) {
    case 1:
      return loopFor<1>(sb);
    case 2:
      return loopFor<2>(sb);
    case 3:
      return loopFor<3>(sb);
    case 4:
      return loopFor<4>(sb);
  }
  return nullptr;
}

bool validSize(int bpp) {
  return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

void composite(const PixelBuffer& src, Point srcOrigin, WritablePixelBuffer& dst,
               const Rect& dstRect, PixelOp op) {
  // For example, dstRect starting at (10, 10) and srcOrigin (2, 3) give shift (8, 7). The source
  // rect is moved by it, clipped to dstRect and dst, then moved back to find the matching source
  // pixels.
  Point shift = dstRect.tl() - srcOrigin;
  Rect r = src.getRect().translate(shift).intersect(dstRect).intersect(dst.getRect());
  if (r.isEmpty()) return;
  Rect srcRect = r.translate(-shift);
  const PixelFormat &spf = src.getPf(), &dpf = dst.getPf();
  // Without source alpha a blend behaves as a copy, which may then take the direct path below.
  if (op == pixelOpBlend && !spf.hasAlpha()) op = pixelOpCopy;
  if (op == pixelOpCopy && spf.equal(dpf)) {
    src.copyRectTo(dst, r, srcRect.tl());
    return;
  }
  // Pixel sizes the loops do not handle leave dst untouched.
  if (!validSize(spf.bpp) || !validSize(dpf.bpp)) return;
  int ss, ds;
  const uint8_t* s = src.getPixelsR(srcRect, &ss);
  uint8_t* d = dst.getPixelsRW(r, &ds);
  loopFor(spf.bpp / 8, dpf.bpp / 8)(s, ss, spf, src.getColourMap(), d, ds, dpf, dst.getColourMap(),
                                    r.width(), r.height(), op);
}

void WritablePixelBuffer::blendMask(const Rect& r, const Colour& colour, const uint8_t* mask,
                                    int maskStride) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  // A stride of 0 means the mask rows are packed at r's width.
  if (maskStride == 0) maskStride = r.width();
  if (!validSize(pf.bpp)) return;
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  // The mask covers all of r, so clipping r to the buffer also skips the clipped mask columns and
  // rows.
  const uint8_t* m = mask + (c.x1 - r.x1) + static_cast<ptrdiff_t>(c.y1 - r.y1) * maskStride;
  int w = c.width();
  bool rgb888 = pf.equal(PixelFormat::rgb888());
  for (int y = c.y1; y < c.y2; ++y, row += static_cast<ptrdiff_t>(s) * bpp, m += maskStride) {
    if (rgb888) {
      auto* px = row;
      for (int x = 0; x < w; ++x, px += 4) {
        int k = m[x];
        uint32_t p;
        std::memcpy(&p, px, 4);
        // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7 of the 32-bit
        // word.
        int pr = (p >> 16) & 0xff, pg = (p >> 8) & 0xff, pb = p & 0xff;
        int cr, cg, cb;
        if (colour.a == 255) {
          // For an opaque colour this is a plain linear mix; for example, r = 255, k = 128 and pr
          // = 0 give (32640 + 127) / 255 = 128.
          cr = (colour.r * k + pr * (255 - k) + 127) / 255;
          cg = (colour.g * k + pg * (255 - k) + 127) / 255;
          cb = (colour.b * k + pb * (255 - k) + 127) / 255;
        } else {
          Colour o = Colour::maskBlend(colour, Colour(pr, pg, pb, 255), k);
          cr = o.r, cg = o.g, cb = o.b;
        }
        p = static_cast<uint32_t>(cr << 16 | cg << 8 | cb);
        std::memcpy(px, &p, 4);
      }
    } else {
      for (int x = 0; x < w; ++x) {
        uint8_t* px = row + x * bpp;
        Colour d = pf.rgbFromPixel(readPixel(px, bpp), colourMap);
        d = Colour::maskBlend(colour, d, m[x]);
        writePixel(px, pf.pixelFromColour(d, colourMap), bpp);
      }
    }
  }
}

}  // namespace rfb
