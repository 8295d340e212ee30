/*
 * Encodes rectangles as run-length tiles and estimates tile costs. encodeRect picks a pixel layout
 * from the format; encodeTiles then copies each tile into scratch space, analyse counts runs,
 * builds a hashed palette and picks the cheapest subencoding, and writeTile emits it when the
 * hooks want the tile. Two palettes alternate as current and previous, so a tile can reuse the
 * last palette sent; reset clears both. In filter mode a tile goes raw after filterTile picks a
 * byte predictor. estimateTile runs the analysis alone, with reuse and filtering off.
 */
#include <rfbenc/XrleTileCoder.h>

#include <rfb/Encoder.h>
#include <rfb/PixelBuffer.h>

#include <rdr/OutStream.h>

#include <plat/Assertion.h>

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rfb {

namespace {

// How a pixel of T is sent: cSize bytes starting at offset of the pixel as stored.
template <typename T, int Offset, int CSize>
struct Layout {
  using Pixel = T;
  static constexpr int offset = Offset;
  static constexpr int cSize = CSize;

  // An 8-bit pixel is its own slot, 0 to 255. Wider pixels xor shifted copies of themselves and
  // keep 10 bits, giving 0 to 1023.
  static unsigned hash(uint32_t v) {
    if constexpr (sizeof(T) == 1)
      return v;
    else if constexpr (sizeof(T) == 2)
      return (v >> 10 ^ v) & 1023;
    else
      return (v >> 10 ^ v >> 20 ^ v) & 1023;
  }
  // Copies from the pixel's in-memory bytes, so Offset 1 with CSize 3 skips the first stored byte.
  static uint8_t* putC(uint8_t* o, T v) {
    memcpy(o, reinterpret_cast<const uint8_t*>(&v) + Offset, CSize);
    return o + CSize;
  }
};

using Layout8 = Layout<uint8_t, 0, 1>;
using Layout16 = Layout<uint16_t, 0, 2>;
using Layout32First = Layout<uint32_t, 0, 3>;
using Layout32Last = Layout<uint32_t, 1, 3>;
using Layout32 = Layout<uint32_t, 0, 4>;

enum class CPixel { First3, Last3, All4 };

// Example: 8-bit channels at shifts 16, 8 and 0 leave the value's top byte empty. Little-endian
// stores that byte last (First3) and big-endian stores it first (Last3); alpha in the top byte
// makes all four bytes used.
CPixel cpixelOf(const PixelFormat& pf) {
  uint64_t mask = (uint64_t{pf.redMax} << pf.redShift) | (uint64_t{pf.greenMax} << pf.greenShift) |
                  (uint64_t{pf.blueMax} << pf.blueShift) | (uint64_t{pf.alphaMax} << pf.alphaShift);
  mask &= 0xffffffff;
  const bool topZero = (mask >> 24) == 0, lowZero = (mask & 0xff) == 0;
  if ((topZero && !pf.bigEndian) || (lowZero && pf.bigEndian)) return CPixel::First3;
  if ((topZero && pf.bigEndian) || (lowZero && !pf.bigEndian)) return CPixel::Last3;
  return CPixel::All4;
}

// Calls f with the layout of pf; false for a pixel size without tiles.
template <typename F>
bool withLayout(const PixelFormat& pf, F&& f) {
  // For other pixel sizes nothing is called, so encodeRect writes nothing and estimateTile reports
  // 0.
  switch (pf.bpp) {
    case 8:
      f(Layout8{});
      return true;
    case 16:
      f(Layout16{});
      return true;
    case 32:
      switch (cpixelOf(pf)) {
        case CPixel::First3:
          f(Layout32First{});
          break;
        case CPixel::Last3:
          f(Layout32Last{});
          break;
        case CPixel::All4:
          f(Layout32{});
          break;
      }
      return true;
    default:
      return false;
  }
}

// Bits per packed index by palette size; 8 stands for "not packable".
int bitsFor(int size) {
  return size <= 1 ? 0 : size == 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
}

// A run length as (length - 1) in 255s and a final byte below 255.
uint8_t* putLength(uint8_t* o, int len) {
  // Example: 300 gives 255 then 44; 255 gives 254; 256 gives 255 then 0.
  int n = len - 1;
  for (; n >= 255; n -= 255)
    *o++ = 255;
  *o++ = static_cast<uint8_t>(n);
  return o;
}

uint8_t* putPaletteRun(uint8_t* o, int index, int len) {
  // Runs of one or two are bare indices. A longer run sets the index's top bit, which is free
  // because palette RLE is chosen only below 128 colours.
  if (len <= 2) {
    *o++ = static_cast<uint8_t>(index);
    if (len == 2) *o++ = static_cast<uint8_t>(index);
    return o;
  }
  *o++ = static_cast<uint8_t>(index | 128);
  return putLength(o, len);
}

// Rows of palette indices packed Bits to a bit, most significant first, each row padded to a
// whole byte.
template <int Bits>
uint8_t* packRows(uint8_t* o, const uint8_t* ix, int w, int h) {
  // Example, Bits 2 with 6 indices: four fill one byte; the last two, 1 and 2, give 0b0110 shifted
  // left by 4, which is 0x60.
  constexpr int perByte = 8 / Bits;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = ix + y * w;
    int x = 0;
    for (; x + perByte <= w; x += perByte) {
      unsigned byte = 0;
      for (int k = 0; k < perByte; ++k)
        byte = byte << Bits | row[x + k];
      *o++ = static_cast<uint8_t>(byte);
    }
    if (x < w) {
      unsigned byte = 0;
      int filled = 0;
      for (; x < w; ++x, filled += Bits)
        byte = byte << Bits | row[x];
      *o++ = static_cast<uint8_t>(byte << (8 - filled));
    }
  }
  return o;
}

// Runs of equal pixels up to the sentinel that ends the tile.
template <typename T, typename F>
void forEachRun(const T* p, const T* end, F&& f) {
  // The inner scan has no bound: it needs the element at end to differ from the one before it, and
  // analyse stores the last pixel's complement there.
  while (p < end) {
    const T v = *p;
    const T* q = p + 1;
    while (*q == v)
      ++q;
    f(v, static_cast<int>(q - p));
    p = q;
  }
}

// Filter costs: the sum of bytes read as signed magnitudes, stopping once it reaches limit.
int64_t costScalar(const uint8_t* p, size_t n) {
  // Bytes near 0 or 255 count small, so a good predictor's residuals are cheap: 0xFE adds 2, 0x80
  // adds 128.
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += std::abs(static_cast<int8_t>(p[i]));
  return sum;
}
int64_t diffCostScalar(const uint8_t* a, const uint8_t* b, size_t n) {
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += std::abs(static_cast<int8_t>(static_cast<uint8_t>(a[i] - b[i])));
  return sum;
}

#if defined(__SSE2__)
// |int8 x| for every byte: min(x, -x) read unsigned.
inline __m128i absBytes(__m128i x) {
  // Example: 0xFF gives min(255, 1) = 1; 0x80 gives 128, as the scalar sum does.
  return _mm_min_epu8(x, _mm_sub_epi8(_mm_setzero_si128(), x));
}
inline int64_t sumLanes(__m128i s) {
  // SAD against zero leaves one sum per 8-byte half, in the low bits of each 64-bit lane.
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
int64_t costVector(const uint8_t* p, size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(absBytes(x), _mm_setzero_si128()));
  }
  return sumLanes(acc) + costScalar(p + i, n - i);
}
int64_t diffCostVector(const uint8_t* a, const uint8_t* b, size_t n) {
  __m128i acc = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(absBytes(x), _mm_setzero_si128()));
  }
  return sumLanes(acc) + diffCostScalar(a + i, b + i, n - i);
}
#endif

struct FilterOps {
  bool vec;
  int64_t cost(const uint8_t* p, size_t n) const {
#if defined(__SSE2__)
    if (vec) return costVector(p, n);
#endif
    return costScalar(p, n);
  }
  int64_t diffCost(const uint8_t* a, const uint8_t* b, size_t n) const {
#if defined(__SSE2__)
    if (vec) return diffCostVector(a, b, n);
#endif
    return diffCostScalar(a, b, n);
  }
};

// dst[i] = src[i] - src[i - shift], the first shift bytes copied.
void subtractShifted(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n,
                     size_t shift) {
  // With the restrict qualifiers, dst must not overlap src. shift is the pixel size for the left
  // filter and the row length for the upward one.
  memcpy(dst, src, shift);
  for (size_t i = shift; i < n; ++i)
    dst[i] = static_cast<uint8_t>(src[i] - src[i - shift]);
}

inline uint8_t gradientPrediction(uint8_t left, uint8_t up, uint8_t upLeft) {
  // Example: left 200, up 100, upLeft 50 predict 250; left 200, up 200, upLeft 10 give 390,
  // clamped to 255.
  return static_cast<uint8_t>(std::clamp(left + up - upLeft, 0, 255));
}

// The gradient predictor of src into dst (rows of rowBytes, pixels of bpp bytes).
void gradient(const uint8_t* src, uint8_t* dst, int rowBytes, int h, int bpp, bool vec) {
  // The first row has no row above, so its pixels past the first are left differences; later rows
  // start with an up difference.
  memcpy(dst, src, bpp);
  for (int i = bpp; i < rowBytes; ++i)
    dst[i] = static_cast<uint8_t>(src[i] - src[i - bpp]);
  for (int y = 1; y < h; ++y) {
    const uint8_t* s = src + y * rowBytes;
    const uint8_t* u = s - rowBytes;
    uint8_t* d = dst + y * rowBytes;
    for (int i = 0; i < bpp; ++i)
      d[i] = static_cast<uint8_t>(s[i] - u[i]);
    int i = bpp;
#if defined(__SSE2__)
    if (vec) {
      const __m128i zero = _mm_setzero_si128();
      // Widening to 16 bits keeps left + up - upLeft from wrapping, and the saturating pack clamps
      // the way gradientPrediction does. Every input is a source byte, so the lanes are
      // independent.
      for (; i + 8 <= rowBytes; i += 8) {
        auto load8 = [&](const uint8_t* p) {
          return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        };
        __m128i pred =
            _mm_sub_epi16(_mm_add_epi16(load8(s + i - bpp), load8(u + i)), load8(u + i - bpp));
        __m128i packed = _mm_packus_epi16(pred, zero);
        __m128i cur = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_sub_epi8(cur, packed));
      }
    }
#endif
    for (; i < rowBytes; ++i)
      d[i] = static_cast<uint8_t>(s[i] - gradientPrediction(s[i - bpp], u[i], u[i - bpp]));
  }
}

}  // namespace

XrlePalette::XrlePalette() {
  clear();
}

void XrlePalette::clear() {
  // One fill: remembering the used slots cost every colour of a photo tile a store, for a
  // saving on few-colour tiles too small to measure.
  memset(slots, kEmpty, sizeof(slots));
  size = 0;
}

// Probes linearly to the first empty slot. The stored index is also the colour's position when the
// palette is sent.
int XrlePalette::add(uint32_t v, unsigned hash) {
  PLAT_ASSERT(size < MAX_SIZE);
  unsigned h = hash;
  while (slots[h] != kEmpty)
    ++h;
  colours[size] = v;
  slots[h] = static_cast<uint8_t>(size);
  return size++;
}

XrleTileCoder::XrleTileCoder(EncoderCallback* writer, XrleCallback* hooks, const Config& config)
    : writer(writer),
      hooks(hooks ? hooks : &noHooks),
      config(config),
      reuseAllowed(config.paletteReuse) {
  const size_t pixels = size_t(config.tileSize) * config.tileSize;
  // The 16 extra bytes absorb the fixed 16-byte index store that analyse makes at the last run.
  runs.resize(pixels + 16);
  indices.resize(pixels + 16);
  // This fits the largest body: plain RLE of single pixels at up to 5 bytes each, plus the header
  // and a palette of at most 127 four-byte colours.
  out.resize(pixels * 5 + 1024);
  if (config.filterMode) {
    filterA.resize(std::max<size_t>(16384, pixels * 4));
    filterB.resize(std::max<size_t>(16384, pixels * 4));
  }
}

XrleTileCoder::~XrleTileCoder() = default;

void XrleTileCoder::reset() {
  // With both palettes empty, no tile reuses one until a palette tile has been written.
  reuseAllowed = config.paletteReuse;
  reused = false;
  palettes[0].clear();
  palettes[1].clear();
}

void XrleTileCoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels) {
  withLayout(pixels.getPf(), [&]<typename L>(L) { encodeTiles<L>(r, os, pixels); });
}

template <typename L>
void XrleTileCoder::encodeTiles(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels) {
  using T = typename L::Pixel;
  // With resetPerRect, no tile reuses a palette from an earlier rectangle.
  if (config.resetPerRect) reset();
  if (config.filterMode) layout = filterLayout(pixels.getPf());
  const int t = config.tileSize;
  int capacity = 0;
  // The extra pixel is where analyse puts its run sentinel.
  scratch = writer->getImageBuf(sizeof(T), t * t + 1, 0, &capacity);
  for (int y = r.y1; y < r.y2; y += t) {
    const int th = std::min(t, r.y2 - y);
    // The hooks get the bottom of a full tile row, which may lie below r.y2, and the rectangle's
    // right edge at the row's end.
    hooks->rowStart(y + t);
    for (int x = r.x1; x < r.x2; x += t) {
      const int tw = std::min(t, r.x2 - x);
      pixels.getImage(scratch, Rect(x, y, x + tw, y + th));
      tile = scratch;
      hooks->tileStart();
      analyse<L>(tw, th);
      // writeTile relies on the subencoding, runs, indices and palette flags that analyse just set
      // for this tile.
      if (hooks->wantTile()) writeTile<L>(os, tw, th);
      hooks->tileEnd();
    }
    hooks->rowEnd(r.x2);
  }
}

int XrleTileCoder::estimateTile(void* pixels, int w, int h, const PixelFormat& pf) {
  // The estimate is the tile's own cost, independent of any earlier palette; both flags are
  // restored afterwards.
  const bool savedReuse = reuseAllowed;
  const bool savedFilter = config.filterMode;
  reuseAllowed = false;
  config.filterMode = false;
  tile = static_cast<uint8_t*>(pixels);
  // pixels needs room for one pixel past w*h, because analyse writes its sentinel there.
  if (!withLayout(pf, [&]<typename L>(L) { analyse<L>(w, h); })) estimate = 0;
  reuseAllowed = savedReuse;
  config.filterMode = savedFilter;
  return estimate;
}

template <typename L>
void XrleTileCoder::analyse(int w, int h) {
  using T = typename L::Pixel;
  constexpr int c = L::cSize;
  XrlePalette& pal = current();
  pal.clear();
  reused = false;
  paletteMode = false;
  const int n = w * h;
  if (config.filterMode) {
    // Filter mode uses no palettes: the tile goes raw, filtered only for 16- and 32-bit pixels.
    filterByte = sizeof(T) == 1 ? 0 : filterTile(tile, w, h, layout, true);
    subencoding = subRaw;
    estimate = n * c;
    return;
  }

  if (indices.size() < size_t(n) + 16) {
    indices.resize(n + 16);
    runs.resize(n + 16);
  }
  T* px = reinterpret_cast<T*>(tile);
  // The complement differs from the last pixel, so forEachRun stops at the tile's end.
  px[n] = static_cast<T>(~px[n - 1]);
  count = singles = longRuns = 0;
  uint8_t* rb = runs.data();
  uint8_t* ix = indices.data();
  forEachRun(px, px + n, [&](T v, int len) {
    if (len == 1)
      ++singles;
    else
      ++longRuns;
    if (pal.size < XrlePalette::MAX_SIZE) {
      const unsigned hv = L::hash(v);
      int index = pal.lookup(v, hv);
      if (index < 0) index = pal.add(v, hv);
      count = pal.size;
      rb = putPaletteRun(rb, index, len);
      // Past 16 colours the tile cannot be packed and the indices are not needed.
      if (count <= 16) {
        // One fixed store covers the short runs; the buffer has room for the overrun.
        memset(ix, index, 16);
        if (len > 16) memset(ix + 16, index, len - 16);
        ix += len;
      }
    } else {
      // After the palette fills, each further run adds one, so count exceeds the palette's size
      // and the reuse test fails.
      ++count;
    }
  });
  runsLength = static_cast<int>(rb - runs.data());

  XrlePalette& prev = previous();
  // Example: a previous palette of 4 colours covers a 3-colour tile drawn from it, since both pack
  // 2 bits. A 2-colour tile packs 1 bit and is not reused.
  if (reuseAllowed && count <= XrlePalette::MAX_SIZE && prev.size >= count &&
      bitsFor(prev.size) == bitsFor(count)) {
    bool all = true;
    for (int i = 0; i < pal.size && all; ++i)
      all = prev.lookup(pal.colours[i], L::hash(pal.colours[i])) >= 0;
    reused = all;
  }
  const XrlePalette& used = reused ? prev : pal;
  // A reused one-colour palette goes as packed reuse with no index bits.
  if (used.size == 1) {
    paletteMode = true;
    estimate = c;
    subencoding = reused ? subPackedReuse : subSolid;
    return;
  }

  // Ties keep the earlier candidate. Example, 16x16 tile of 3-byte pixels with 3 colours, 4 single
  // pixels and 6 longer runs: raw 768, plain RLE 40, palette RLE 4+12+9=25, packed 64+9=73.
  // Palette RLE wins, as subencoding 131.
  int best = n * c;
  subencoding = subRaw;
  // These estimates count one length byte per run, which is exact only for runs of at most 255
  // pixels.
  const int plain = (singles + longRuns) * (c + 1);
  if (plain < best) {
    best = plain;
    subencoding = subPlainRle;
  }
  const int paletteBytes = reused ? 0 : c * count;
  if (count < 128) {
    const int e = singles + 2 * longRuns + paletteBytes;
    if (e < best) {
      best = e;
      subencoding = static_cast<uint8_t>(reused ? subPaletteRleReuse : 128 + count);
      paletteMode = true;
    }
  }
  if (count < 17) {
    const int e = n * bitsFor(count) / 8 + paletteBytes;
    if (e < best) {
      best = e;
      subencoding = static_cast<uint8_t>(reused ? subPackedReuse : count);
      paletteMode = true;
    }
  }
  estimate = best;
}

template <typename L>
void XrleTileCoder::writeTile(rdr::OutStream& os, int w, int h) {
  using T = typename L::Pixel;
  constexpr int c = L::cSize;
  // Only a newly sent palette swaps in. After a raw or plain-RLE tile, the earlier palette stays
  // available for reuse.
  if (paletteMode && !reused) cur = 1 - cur;
  // The tile's palette is now the previous one, whether it was reused or just swapped in.
  const XrlePalette& pal = previous();
  const T* px = reinterpret_cast<const T*>(tile);
  const int n = w * h;

  uint8_t* o = out.data();
  *o++ = subencoding;
  if (config.filterMode) *o++ = filterByte;
  if (paletteMode && !reused)
    for (int i = 0; i < pal.size; ++i)
      o = L::putC(o, static_cast<T>(pal.colours[i]));

  if (paletteMode && pal.size == 1) {
    // Solid: the palette said it all.
  } else if (subencoding == subRaw) {
    // When the whole pixel is sent, pixels go straight from the tile buffer, after the header.
    if constexpr (c == sizeof(T)) {
      os.writeBytes(out.data(), static_cast<int>(o - out.data()));
      os.writeBytes(px, n * c);
      return;
    } else {
      for (int i = 0; i < n; ++i)
        o = L::putC(o, px[i]);
    }
  } else if (subencoding == subPlainRle) {
    forEachRun(px, px + n, [&](T v, int len) { o = putLength(L::putC(o, v), len); });
  } else if (subencoding == subPaletteRleReuse) {
    // The analysis built its run bytes with the tile's own indices, so a reused palette needs them
    // rebuilt.
    forEachRun(px, px + n,
               [&](T v, int len) { o = putPaletteRun(o, pal.lookup(v, L::hash(v)), len); });
  } else if (subencoding > subPaletteRleReuse) {
    memcpy(o, runs.data(), runsLength);
    o += runsLength;
  } else {
    PLAT_ASSERT(pal.size < 17);
    // The indices of the analysis refer to the tile's own palette; a reused one orders the
    // colours its own way.
    if (reused) {
      // Example: own colours B, A against reused A, B, C map 0 to 1 and 1 to 0, in place.
      uint8_t remap[16];
      const XrlePalette& own = current();
      for (int i = 0; i < own.size; ++i)
        remap[i] = static_cast<uint8_t>(pal.lookup(own.colours[i], L::hash(own.colours[i])));
      uint8_t* mapped = indices.data();
      for (int i = 0; i < n; ++i)
        mapped[i] = remap[mapped[i]];
    }
    switch (bitsFor(pal.size)) {
      case 1:
        o = packRows<1>(o, indices.data(), w, h);
        break;
      case 2:
        o = packRows<2>(o, indices.data(), w, h);
        break;
      default:
        o = packRows<4>(o, indices.data(), w, h);
        break;
    }
  }
  os.writeBytes(out.data(), static_cast<int>(o - out.data()));
}

XrleTileCoder::FilterLayout XrleTileCoder::filterLayout(const PixelFormat& pf) {
  FilterLayout l{pf.bpp / 8, -1, -1, -1, -1, false};
  if (pf.bpp != 32) return l;
  auto index = [&](int max, int shift) {
    // A channel maps to a stored byte only if it is 8 bits wide on a byte boundary. Example: red
    // at shift 16 is byte 2 little-endian, byte 1 big-endian.
    if (max != 255 || shift % 8) return -1;
    return pf.bigEndian ? 3 - shift / 8 : shift / 8;
  };
  l.rIndex = index(pf.redMax, pf.redShift);
  l.gIndex = index(pf.greenMax, pf.greenShift);
  l.bIndex = index(pf.blueMax, pf.blueShift);
  switch (cpixelOf(pf)) {
    case CPixel::First3:
      // The stored byte with no channel bits is zeroed before filtering, so it costs nothing.
      l.spare = 3;
      l.dropSpare = true;
      break;
    case CPixel::Last3:
      l.spare = 0;
      l.dropSpare = true;
      break;
    case CPixel::All4:
      // When all four bytes are used, spare is the first byte that is not red, green or blue, and
      // it is kept.
      for (int i = 0; i < 4 && l.spare < 0; ++i)
        if (i != l.rIndex && i != l.gIndex && i != l.bIndex) l.spare = i;
      break;
  }
  return l;
}

uint8_t XrleTileCoder::filterTile(uint8_t* px, int w, int h, const FilterLayout& l,
                                  bool useVector) {
  PLAT_ASSERT(w > 0 && h > 0);
  const int bpp = l.bytesPerPixel;
  PLAT_ASSERT(bpp == 1 || bpp == 2 || bpp == 4);
  tile = px;
  if (bpp == 1) return 0;
  const FilterOps ops{useVector};
  const int rowBytes = w * bpp;
  const size_t n = size_t(rowBytes) * h;
  if (filterA.size() < n) filterA.resize(n);
  if (filterB.size() < n) filterB.resize(n);

  // This zeroing changes the caller's pixels in place.
  if (l.dropSpare)
    for (size_t i = l.spare; i < n; i += 4)
      px[i] = 0;
  uint8_t* base = px;
  int64_t m = ops.cost(px, n);
  uint8_t transform = 0;
  // Green subtraction needs all four byte positions and is kept only if cheaper; it adds 16 to the
  // result.
  if (bpp == 4 && l.rIndex >= 0 && l.gIndex >= 0 && l.bIndex >= 0 && l.spare >= 0) {
    uint8_t* t = filterA.data();
    for (size_t i = 0; i < n; i += 4) {
      const uint8_t g = px[i + l.gIndex];
      t[i + l.rIndex] = static_cast<uint8_t>(px[i + l.rIndex] - g);
      t[i + l.bIndex] = static_cast<uint8_t>(px[i + l.bIndex] - g);
      t[i + l.gIndex] = g;
      t[i + l.spare] = px[i + l.spare];
    }
    const int64_t tc = ops.cost(t, n);
    if (tc < m) {
      base = t;
      m = tc;
      transform = 16;
    }
  }

  uint8_t* grad = base == filterA.data() ? filterB.data() : filterA.data();
  gradient(base, grad, rowBytes, h, bpp, useVector);
  const int64_t gc = ops.cost(grad, n);
  int64_t best = std::min(gc, m);
  // Ties keep the earlier choice, in the order none, gradient, left, up.
  uint8_t choice = gc < m ? 3 : 0;

  int64_t sub = 0;
  // The summing stops once the left filter can no longer win.
  for (int y = 0; y < h && sub < best; ++y) {
    const uint8_t* row = base + y * rowBytes;
    sub += ops.cost(row, bpp) + ops.diffCost(row + bpp, row, rowBytes - bpp);
  }
  if (sub < best) {
    choice = 1;
    best = sub;
  }
  const int64_t up = ops.cost(base, rowBytes) + ops.diffCost(base + rowBytes, base, n - rowBytes);
  if (up < best) choice = 2;

  // The gradient's buffer is free unless the gradient won; writing there rather than in place
  // lets the differences run many bytes at a time.
  switch (choice) {
    case 1:
      for (int y = 0; y < h; ++y)
        subtractShifted(grad + y * rowBytes, base + y * rowBytes, rowBytes, bpp);
      base = grad;
      break;
    case 2:
      subtractShifted(grad, base, n, rowBytes);
      base = grad;
      break;
    case 3:
      base = grad;
      break;
    default:
      break;
  }
  // From here the tile points at the filtered bytes, which writeTile sends raw.
  tile = base;
  // Example: the green transform with the gradient gives 16 + 3 = 19.
  return static_cast<uint8_t>(choice + transform);
}

}  // namespace rfb
