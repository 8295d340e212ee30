/*
 * Builds the lookup tables and per-pixel functions that TransPixelBuffer uses. A simple table
 * holds one output pixel per input value, for inputs of up to 16 bits. RGB tables hold one entry
 * per level of each input channel, laid out red, green, blue, and the sum of the three entries is
 * the output pixel. In the cube variant that sum instead indexes a fourth part holding the output
 * map's pixel for each cube colour. Templates over input and output bits per pixel do the work,
 * picked by the *Fn dispatchers; the 24/32-bit converters shuffle bytes without tables.
 */
#include <rfb/Translate.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <cstddef>
#include <cstring>

#include <immintrin.h>

namespace rfb {

// Colour cube.

void ColorCubeOrth::getColour(int k, Colour& out) const {
  // An index out of range leaves out untouched.
  if (k < 0 || k >= size()) return;
  // Red is the outermost index. For a 6x6x6 cube, k = 43 gives ri = 1, gi = 1 and bi = 1.
  int ri = k / nBlue / nGreen, gi = (k / nBlue) % nGreen, bi = k % nBlue;
  // For example, level 1 of 6 is (255 + 2) / 5 = 51.
  auto level = [](int l, int n) { return n > 1 ? (l * 255 + (n - 1) / 2) / (n - 1) : 0; };
  out.r = level(ri, nRed), out.g = level(gi, nGreen), out.b = level(bi, nBlue);
}

int ColorCubeOrth::lookup(const Colour& c) const {
  // Rounds to the nearest level. With 6 levels, red 128 gives (5 * 128 + 127) / 255 = 3, whose
  // level 153 is nearer to 128 than level 102.
  int ri = ((nRed - 1) * c.r + 127) / 255, gi = ((nGreen - 1) * c.g + 127) / 255,
      bi = ((nBlue - 1) * c.b + 127) / 255;
  return (ri * nGreen + gi) * nBlue + bi;
}

namespace {

// Table entry type by output bpp.
template <int B>
struct Entry {
  using T = uint32_t;
};
template <>
struct Entry<8> {
  using T = uint8_t;
};
template <>
struct Entry<16> {
  using T = uint16_t;
};

int entryBytes(int outBpp) {
  // 24-bit output also uses 4-byte entries.
  return outBpp == 8 ? 1 : outBpp == 16 ? 2 : 4;
}

uint32_t swapEntry(uint32_t v, int outBpp) {
  switch (outBpp) {
    case 16:
      return __builtin_bswap16(static_cast<uint16_t>(v));
    case 24:
      // For 24 bits the low three bytes are reversed and the top byte is dropped.
      return (v & 0xff00) | (v >> 16 & 0xff) | (v & 0xff) << 16;
    case 32:
      return __builtin_bswap32(v);
  }
  return v;
}

void putEntry(std::vector<uint8_t>& table, size_t i, uint32_t v, int outBpp) {
  switch (entryBytes(outBpp)) {
    case 1:
      table[i] = static_cast<uint8_t>(v);
      break;
    case 2:
      reinterpret_cast<uint16_t*>(table.data())[i] = static_cast<uint16_t>(v);
      break;
    default:
      reinterpret_cast<uint32_t*>(table.data())[i] = v;
  }
}

// One channel through the reduced format's precision (r levels); unchanged for r = 255.
int reduce(int c, int r) {
  if (r == 255) return c;
  if (r == 0) return 0;
  // For example, r = 31 and c = 200 give e = 6327 / 255 = 24, then (6120 + 15) / 31 = 197.
  int e = (c * r + 127) / 255;
  return (e * 255 + r / 2) / r;
}

Colour reduceColour(Colour c, const PixelFormat* reduced) {
  if (!reduced) return c;
  c.r = reduce(c.r, reduced->redMax);
  c.g = reduce(c.g, reduced->greenMax);
  c.b = reduce(c.b, reduced->blueMax);
  return c;
}

uint32_t trueColourPixel(const PixelFormat& pf, Colour c) {
  if (pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) {
    c.r = scaleFrom8(c.r, pf.redMax);
    c.g = scaleFrom8(c.g, pf.greenMax);
    c.b = scaleFrom8(c.b, pf.blueMax);
  }
  // A shift of 32 or more leaves the channel out rather than shifting past the word.
  auto place = [](uint32_t v, unsigned s) { return s < 32 ? v << s : 0u; };
  return place(c.r, pf.redShift) | place(c.g, pf.greenShift) | place(c.b, pf.blueShift);
}

}  // namespace

void initSimpleTable(std::vector<uint8_t>& table, const PixelFormat& inPf, const ColourMap* inCm,
                     const PixelFormat& outPf, const ColourMap* outCm, const PixelFormat* reduced) {
  // A wider input would need a table of 2^24 entries or more.
  if (inPf.bpp > 16) throw plat::Exception("TransPixelBuffer: no table for this input format");
  size_t n = size_t{1} << inPf.bpp;
  table.assign(n * entryBytes(outPf.bpp), 0);
  // Bits above the depth do not affect the entry: depth 15 in 16 bpp masks with 0x7fff.
  uint32_t depthMask = inPf.depth >= 32 ? 0xffffffffu : (1u << inPf.depth) - 1;
  bool in255 = inPf.redMax == 255 && inPf.greenMax == 255 && inPf.blueMax == 255;
  for (size_t i = 0; i < n; ++i) {
    // The value as stored: swap a big-endian one before masking it to the depth.
    uint32_t p = static_cast<uint32_t>(i);
    // The index is the pixel as loaded by a native 16-bit read, so a big-endian format is swapped
    // first.
    if (inPf.bigEndian && inPf.bpp == 16) p = __builtin_bswap16(static_cast<uint16_t>(p));
    p &= depthMask;
    Colour c;
    if (inPf.trueColour) {
      auto field = [&](unsigned s, unsigned m) { return s < 32 ? (p >> s) & m : 0u; };
      c.r = field(inPf.redShift, inPf.redMax);
      c.g = field(inPf.greenShift, inPf.greenMax);
      c.b = field(inPf.blueShift, inPf.blueMax);
      if (!in255) {
        c.r = scaleTo8(c.r, inPf.redMax);
        c.g = scaleTo8(c.g, inPf.greenMax);
        c.b = scaleTo8(c.b, inPf.blueMax);
      }
    } else {
      c = Colour(0, 0, 0);
      // Colour-mapped input with no map translates to black.
      if (inCm) inCm->getColour(static_cast<int>(p), c);
    }
    c = reduceColour(c, reduced);
    uint32_t out;
    if (outPf.trueColour)
      out = trueColourPixel(outPf, c);
    else
      out = outCm ? outCm->lookup(c) : 0;
    // Entries are stored in the output byte order, so the translate loops store them as they are.
    if (outPf.bigEndian && (outPf.bpp == 16 || outPf.bpp == 32)) out = swapEntry(out, outPf.bpp);
    putEntry(table, i, out, outPf.bpp);
  }
}

namespace {

// Entry i of one component: input max m scaled to output max M at shift s.
uint32_t componentEntry(int i, int m, int M, int s, int r, bool haveReduced) {
  uint32_t v;
  if (!haveReduced) {
    // For example, m = 31 and M = 255 map i = 16 to (4080 + 15) / 31 = 132.
    v = m ? static_cast<uint32_t>((i * int64_t{M} + m / 2) / m) : 0;
  } else {
    // With r = 7, the same i = 16 first becomes level 127 / 31 = 4 of 7, then (1020 + 3) / 7 =
    // 146.
    int64_t e = m ? (i * int64_t{r} + m / 2) / m : 0;
    v = r ? static_cast<uint32_t>((M * e + r / 2) / r) : 0;
  }
  return s < 32 ? v << s : 0;
}

}  // namespace

void initRGBTables(std::vector<uint8_t>& table, const PixelFormat& inPf, const PixelFormat& outPf,
                   const PixelFormat* reduced) {
  // translateRGB extracts fields from the natively loaded word, so the shifts must describe native
  // order.
  PLAT_ASSERT(inPf.isNativeEndian());
  size_t nr = inPf.redMax + 1, ng = inPf.greenMax + 1, nb = inPf.blueMax + 1;
  // The channels occupy disjoint bits of the output, so adding one entry per channel composes the
  // pixel. For 565 input the table has 32 + 64 + 32 entries.
  table.assign((nr + ng + nb) * entryBytes(outPf.bpp), 0);
  struct Comp {
    int m, M, s, r;
    size_t base;
  } comps[] = {
      {inPf.redMax, outPf.redMax, outPf.redShift, reduced ? reduced->redMax : 0, 0},
      {inPf.greenMax, outPf.greenMax, outPf.greenShift, reduced ? reduced->greenMax : 0, nr},
      {inPf.blueMax, outPf.blueMax, outPf.blueShift, reduced ? reduced->blueMax : 0, nr + ng},
  };
  for (const Comp& c : comps) {
    for (int i = 0; i <= c.m; ++i) {
      uint32_t v = componentEntry(i, c.m, c.M, c.s, c.r, reduced != nullptr);
      if (outPf.bigEndian) v = swapEntry(v, outPf.bpp);
      putEntry(table, c.base + i, v, outPf.bpp);
    }
  }
}

void initRGBCubeTables(std::vector<uint8_t>& table, const PixelFormat& inPf,
                       const ColourMap& orthCm, const PixelFormat& outPf, const ColourMap* outCm,
                       const PixelFormat* reduced) {
  PLAT_ASSERT(inPf.isNativeEndian());
  PLAT_ASSERT(orthCm.isOrthogonal());
  size_t nr = inPf.redMax + 1, ng = inPf.greenMax + 1, nb = inPf.blueMax + 1;
  size_t nCube = outCm ? orthCm.size() : 0;
  table.assign((nr + ng + nb + nCube) * entryBytes(outPf.bpp), 0);
  bool in255 = inPf.redMax == 255 && inPf.greenMax == 255 && inPf.blueMax == 255;
  // With ColorCubeOrth's lookup, red contributes ri * nGreen * nBlue, green gi * nBlue and blue
  // bi. The three entries therefore sum to the index of the nearest cube colour.
  auto scaled = [&](int i, int max) { return in255 ? i : scaleTo8(i, max); };
  for (int i = 0; i <= inPf.redMax; ++i)
    putEntry(table, i, orthCm.lookup(reduceColour(Colour(scaled(i, inPf.redMax), 0, 0), reduced)),
             outPf.bpp);
  for (int i = 0; i <= inPf.greenMax; ++i)
    putEntry(table, nr + i,
             orthCm.lookup(reduceColour(Colour(0, scaled(i, inPf.greenMax), 0), reduced)),
             outPf.bpp);
  for (int i = 0; i <= inPf.blueMax; ++i)
    putEntry(table, nr + ng + i,
             orthCm.lookup(reduceColour(Colour(0, 0, scaled(i, inPf.blueMax)), reduced)),
             outPf.bpp);
  // Present only with an output map: the cube index is turned into that map's pixel.
  for (size_t k = 0; k < nCube; ++k) {
    Colour c;
    orthCm.getColour(static_cast<int>(k), c);
    putEntry(table, nr + ng + nb + k, outCm->lookup(c), outPf.bpp);
  }
}

namespace {

template <int B>
inline uint32_t load(const uint8_t* p) {
  if constexpr (B == 8) {
    return *p;
  } else if constexpr (B == 16) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (B == 24) {
    // Three bytes are assembled little-endian, since no 3-byte type exists to memcpy into.
    return p[0] | p[1] << 8 | p[2] << 16;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int B>
inline void store(uint8_t* p, uint32_t v) {
  if constexpr (B == 8) {
    *p = static_cast<uint8_t>(v);
  } else if constexpr (B == 16) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  } else if constexpr (B == 24) {
    p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8),
    p[2] = static_cast<uint8_t>(v >> 16);
  } else {
    std::memcpy(p, &v, 4);
  }
}

template <int InB, int OutB>
void translateSimple(const void* table, const PixelFormat&, const void* in, int inStride,
                     const PixelFormat&, void* out, int outStride, int width, int height) {
  using T = typename Entry<OutB>::T;
  const T* t = static_cast<const T*>(table);
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      store<OutB>(d + x * (OutB / 8), t[load<InB>(s + x * (InB / 8))]);
    // Strides are in pixels and are converted to bytes per row.
    s += static_cast<ptrdiff_t>(inStride) * (InB / 8);
    d += static_cast<ptrdiff_t>(outStride) * (OutB / 8);
  }
}

template <int InB, int OutB, bool Cube>
void translateRGB(const void* table, const PixelFormat& inPf, const void* in, int inStride,
                  const PixelFormat&, void* out, int outStride, int width, int height) {
  using T = typename Entry<OutB>::T;
  const T* red = static_cast<const T*>(table);
  const T* green = red + inPf.redMax + 1;
  const T* blue = green + inPf.greenMax + 1;
  // The cube part follows the blue entries, matching initRGBCubeTables.
  const T* cube = blue + inPf.blueMax + 1;
  const unsigned rs = inPf.redShift, gs = inPf.greenShift, bs = inPf.blueShift;
  const uint32_t rm = inPf.redMax, gm = inPf.greenMax, bm = inPf.blueMax;
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  // rgb555 input takes a loop with constant shifts; the result is the same.
  const bool is555 =
      InB == 16 && rm == 31 && gm == 31 && bm == 31 && rs == 10 && gs == 5 && bs == 0;
  for (int y = 0; y < height; ++y) {
    if (is555) {
      for (int x = 0; x < width; ++x) {
        uint32_t p = load<InB>(s + x * (InB / 8));
        uint32_t v = red[(p >> 10) & 31] + green[(p >> 5) & 31] + blue[p & 31];
        store<OutB>(d + x * (OutB / 8), Cube ? cube[v] : v);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        uint32_t p = load<InB>(s + x * (InB / 8));
        // The fields are masked after shifting, so bits of other channels never index a table.
        uint32_t v = red[(p >> rs) & rm] + green[(p >> gs) & gm] + blue[(p >> bs) & bm];
        store<OutB>(d + x * (OutB / 8), Cube ? cube[v] : v);
      }
    }
    s += static_cast<ptrdiff_t>(inStride) * (InB / 8);
    d += static_cast<ptrdiff_t>(outStride) * (OutB / 8);
  }
}

template <int InB>
TranslateFn simpleFor(int outBpp) {
  switch (outBpp) {
    case 8:
      return translateSimple<InB, 8>;
    case 16:
      return translateSimple<InB, 16>;
    case 24:
      return translateSimple<InB, 24>;
    case 32:
      return translateSimple<InB, 32>;
  }
  // Unsupported sizes yield null, which leaves translate_ unset.
  return nullptr;
}

template <int InB, bool Cube>
TranslateFn rgbFor(int outBpp) {
  switch (outBpp) {
    case 8:
      return translateRGB<InB, 8, Cube>;
    case 16:
      return translateRGB<InB, 16, Cube>;
    case 24:
      return translateRGB<InB, 24, Cube>;
    case 32:
      return translateRGB<InB, 32, Cube>;
  }
  return nullptr;
}

template <bool Cube>
TranslateFn rgbFn(int inBpp, int outBpp) {
  switch (inBpp) {
    case 16:
      return rgbFor<16, Cube>(outBpp);
    case 24:
      return rgbFor<24, Cube>(outBpp);
    case 32:
      return rgbFor<32, Cube>(outBpp);
  }
  return nullptr;
}

}  // namespace

TranslateFn translateSimpleFn(int inBpp, int outBpp) {
  // Simple tables exist only for 8- and 16-bit input.
  switch (inBpp) {
    case 8:
      return simpleFor<8>(outBpp);
    case 16:
      return simpleFor<16>(outBpp);
  }
  return nullptr;
}

TranslateFn translateRGBFn(int inBpp, int outBpp) {
  return rgbFn<false>(inBpp, outBpp);
}

TranslateFn translateRGBCubeFn(int inBpp, int outBpp) {
  return rgbFn<true>(inBpp, outBpp);
}

// Byte shuffles: pixels are handled as little-endian words, four at a time where three-byte
// pixels are packed, so that the compiler can keep everything in registers.

void translate24to32(const void*, const PixelFormat&, const void* in, int inStride,
                     const PixelFormat&, void* out, int outStride, int width, int height) {
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  for (int y = 0; y < height; ++y) {
    const uint8_t* sp = s;
    uint32_t* dp = reinterpret_cast<uint32_t*>(d);
    int x = 0;
    // Four 3-byte pixels fill three words. For example, the second pixel is byte 3 of w[0]
    // followed by bytes 0 and 1 of w[1].
    for (; x + 4 <= width; x += 4, sp += 12) {
      uint32_t w[3];
      std::memcpy(w, sp, 12);
      uint32_t q[4] = {w[0] & 0xffffff, (w[0] >> 24) | (w[1] & 0xffff) << 8,
                       (w[1] >> 16) | (w[2] & 0xff) << 16, w[2] >> 8};
      uint32_t o[4];
      for (int i = 0; i < 4; ++i)
        o[i] = __builtin_bswap32(q[i]) >> 8;
      std::memcpy(dp + x, o, 16);
    }
    for (; x < width; ++x, sp += 3) {
      // The leftover pixels are done one at a time, reversing the same bytes.
      uint32_t o = sp[2] | sp[1] << 8 | sp[0] << 16;
      std::memcpy(dp + x, &o, 4);
    }
    s += static_cast<ptrdiff_t>(inStride) * 3;
    d += static_cast<ptrdiff_t>(outStride) * 4;
  }
}

namespace {

// Four pixels at a time: (a, b, c, d) -> (c, b, a), the four results packed into three words.
void rows32to24(const uint8_t* s, int inStride, uint8_t* d, int outStride, int width, int height,
                int x0) {
  for (int y = 0; y < height; ++y) {
    // x0 lets the vector path hand over the rest of a row.
    uint8_t* dp = d + x0 * 3;
    int x = x0;
    for (; x + 4 <= width; x += 4, dp += 12) {
      uint32_t p[4];
      std::memcpy(p, s + x * 4, 16);
      uint32_t q[4];
      for (int i = 0; i < 4; ++i)
        q[i] = __builtin_bswap32(p[i]) >> 8;
      // The four 24-bit results are packed back to back into 12 bytes.
      uint32_t w[3] = {q[0] | q[1] << 24, q[1] >> 8 | q[2] << 16, q[2] >> 16 | q[3] << 8};
      std::memcpy(dp, w, 12);
    }
    for (; x < width; ++x, dp += 3) {
      const uint8_t* p = s + x * 4;
      dp[0] = p[2], dp[1] = p[1], dp[2] = p[0];
    }
    s += static_cast<ptrdiff_t>(inStride) * 4;
    d += static_cast<ptrdiff_t>(outStride) * 3;
  }
}

// Sixteen pixels at a time with byte shuffles, where the processor has them. Each 16-byte store
// carries 12 bytes of pixels; the rest is overwritten by the next store, so the vector loop stops
// where a store would pass the row's end and the word loop finishes the row.
__attribute__((target("ssse3"))) void translate32to24Ssse3(const uint8_t* s, int inStride,
                                                           uint8_t* d, int outStride, int width,
                                                           int height) {
  // Each selector of -1 has its high bit set, so _mm_shuffle_epi8 writes zeros into those last
  // four bytes.
  const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const uint8_t* srow = s;
  uint8_t* drow = d;
  // A store at x ends at byte 3x + 16, so the vector groups stop at or below width - 2. For width
  // 10 that gives 8: stores at x = 0 and 4, the second ending at byte 28 of the 30.
  int vecPixels = width >= 8 ? ((width - 2) / 4) * 4 : 0;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    for (; x + 4 <= vecPixels; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow + x * 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + x * 3), _mm_shuffle_epi8(v, shuffle));
    }
    // The word loop finishes this row from x onwards.
    rows32to24(srow, inStride, drow, outStride, width, 1, x);
    srow += static_cast<ptrdiff_t>(inStride) * 4;
    drow += static_cast<ptrdiff_t>(outStride) * 3;
  }
}

bool haveSsse3() {
  // The processor check runs once and is then cached.
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace

void translate32to24(const void*, const PixelFormat&, const void* in, int inStride,
                     const PixelFormat&, void* out, int outStride, int width, int height) {
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  if (haveSsse3())
    translate32to24Ssse3(s, inStride, d, outStride, width, height);
  else
    rows32to24(s, inStride, d, outStride, width, height, 0);
}

void translate32SwapRB(const void*, const PixelFormat&, const void* in, int inStride,
                       const PixelFormat&, void* out, int outStride, int width, int height) {
  const uint8_t* s = static_cast<const uint8_t*>(in);
  uint8_t* d = static_cast<uint8_t*>(out);
  for (int y = 0; y < height; ++y) {
    const uint32_t* sp = reinterpret_cast<const uint32_t*>(s);
    uint32_t* dp = reinterpret_cast<uint32_t*>(d);
    for (int x = 0; x < width; ++x) {
      uint32_t p;
      std::memcpy(&p, sp + x, 4);
      // Bytes 0 and 2 are exchanged: 0x00112233 becomes 0x00332211.
      p = (p & 0xff00ff00u) | (p >> 16 & 0xffu) | (p & 0xffu) << 16;
      std::memcpy(dp + x, &p, 4);
    }
    s += static_cast<ptrdiff_t>(inStride) * 4;
    d += static_cast<ptrdiff_t>(outStride) * 4;
  }
}

}  // namespace rfb
