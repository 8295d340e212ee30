// Table-driven pixel translation between formats, one function instance per pixel size, and
// three byte shuffles that need no table.
#pragma once

#include <rfb/ColourMap.h>
#include <rfb/PixelFormat.h>

#include <cstdint>
#include <vector>

namespace rfb {

// Strides in pixels; translates height rows of width pixels.
using TranslateFn = void (*)(const void* table, const PixelFormat& inPf, const void* in,
                             int inStride, const PixelFormat& outPf, void* out, int outStride,
                             int width, int height);

// An orthogonal colour map of nRed x nGreen x nBlue levels.
class ColorCubeOrth : public ColourMap {
 public:
  ColorCubeOrth(int nRed, int nGreen, int nBlue) : nRed(nRed), nGreen(nGreen), nBlue(nBlue) {}
  void getColour(int index, Colour& out) const override;
  int size() const override { return nRed * nGreen * nBlue; }
  int lookup(const Colour& c) const override;
  bool isOrthogonal() const override { return true; }

  const int nRed, nGreen, nBlue;
};

// Tables hold output pixels in output byte order: 1 byte each for 8 bpp output, 2 for 16 and 4
// for 24 and 32. reduced (true colour or null) limits the colour precision.
// One entry per input pixel value (input of 8 or 16 bpp).
void initSimpleTable(std::vector<uint8_t>& table, const PixelFormat& inPf, const ColourMap* inCm,
                     const PixelFormat& outPf, const ColourMap* outCm, const PixelFormat* reduced);
// Red, green and blue tables of inPf's max + 1 entries each, summed per pixel.
void initRGBTables(std::vector<uint8_t>& table, const PixelFormat& inPf, const PixelFormat& outPf,
                   const PixelFormat* reduced);
// Component tables giving parts of an index into orthCm; with outCm, one more entry per colour
// of orthCm mapping it to outCm.
void initRGBCubeTables(std::vector<uint8_t>& table, const PixelFormat& inPf,
                       const ColourMap& orthCm, const PixelFormat& outPf, const ColourMap* outCm,
                       const PixelFormat* reduced);

TranslateFn translateSimpleFn(int inBpp, int outBpp);
TranslateFn translateRGBFn(int inBpp, int outBpp);
TranslateFn translateRGBCubeFn(int inBpp, int outBpp);

// Bytes (a, b, c) become (c, b, a, 0).
void translate24to32(const void* table, const PixelFormat& inPf, const void* in, int inStride,
                     const PixelFormat& outPf, void* out, int outStride, int width, int height);
// Bytes (a, b, c, d) become (c, b, a).
void translate32to24(const void* table, const PixelFormat& inPf, const void* in, int inStride,
                     const PixelFormat& outPf, void* out, int outStride, int width, int height);
// Bytes 0 and 2 of every 32-bit pixel exchanged.
void translate32SwapRB(const void* table, const PixelFormat& inPf, const void* in, int inStride,
                       const PixelFormat& outPf, void* out, int outStride, int width, int height);

}  // namespace rfb
