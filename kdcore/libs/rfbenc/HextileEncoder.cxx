/*
 * Writes a rectangle in Hextile, 16x16 tiles at a time, with narrower or shorter tiles at the
 * right and bottom edges. Each tile is copied into a local buffer and classified by a sampled and
 * then, if needed, a full colour count. The tile then goes out as raw pixels, or as a flags byte
 * with an optional background, foreground and subrectangle list. Background and foreground carry
 * over between tiles within one encodeRect call. A raw tile forgets both, and a tile with coloured
 * subrectangles forgets the foreground.
 */
#include <rfbenc/HextileEncoder.h>

#include <rfb/PixelBuffer.h>

#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>

namespace rfb {

namespace {

// Bits of each tile's subencoding byte.
enum : uint8_t {
  hextileRaw = 1,
  hextileBgSpecified = 2,
  hextileFgSpecified = 4,
  hextileAnySubrects = 8,
  hextileSubrectsColoured = 16,
};

constexpr int kTileSize = 16;
constexpr int kMaxColours = 8;
// A full 16x16 tile of 256 pixels gives 37 samples: indices 0, 7, ..., 252.
constexpr int kSampleStep = 7;

template <typename T>
struct TileAnalysis {
  // Set when the tile has more than kMaxColours distinct values.
  bool raw = false;
  uint8_t flags = 0;  // 0, AnySubrects, or AnySubrects | SubrectsColoured
  T bg = 0;
  T fg = 0;
};

template <typename T>
class ColourTable {
 public:
  // False on a ninth distinct value.
  bool add(T v) {
    // A linear search over at most eight entries.
    for (int i = 0; i < n; ++i) {
      if (values[i] == v) {
        ++counts[i];
        return true;
      }
    }
    if (n == kMaxColours) return false;
    values[n] = v;
    counts[n++] = 1;
    return true;
  }
  // The most frequent value; the first found among equal counts.
  int dominant() const {
    int best = 0;
    for (int i = 1; i < n; ++i)
      if (counts[i] > counts[best]) best = i;
    return best;
  }

  T values[kMaxColours];
  int counts[kMaxColours];
  int n = 0;
};

template <typename T>
TileAnalysis<T> analyseTile(const T* tile, int nPixels) {
  TileAnalysis<T> a;
  ColourTable<T> table;
  // A sample decides busy tiles without counting every pixel.
  for (int i = 0; i < nPixels; i += kSampleStep) {
    // A ninth distinct colour among the samples makes the tile raw without reading the rest.
    if (!table.add(tile[i])) {
      a.raw = true;
      return a;
    }
  }
  // With three or more sampled colours the tile uses coloured subrectangles either way, so the
  // sample's counts pick the background. With one or two, a full pass is needed, because the
  // single-colour and foreground forms assume no other value exists.
  if (table.n <= 2) {
    table = ColourTable<T>();
    for (int i = 0; i < nPixels; ++i) {
      if (!table.add(tile[i])) {
        a.raw = true;
        return a;
      }
    }
  }
  int bgIndex = table.dominant();
  a.bg = table.values[bgIndex];
  if (table.n == 1) return a;
  a.flags = hextileAnySubrects;
  // With two entries, indices 0 and 1, the foreground is the entry that is not the background.
  if (table.n == 2)
    a.fg = table.values[1 - bgIndex];
  else
    a.flags |= hextileSubrectsColoured;
  return a;
}

// Fills out with the count byte and the subrectangles; overwrites found subrectangles in the
// tile with the background. Returns the length, or -1 when it would exceed maxLen.
template <typename T>
int encodeSubrects(T* tile, int w, int h, T bg, bool coloured, uint8_t* out, int maxLen) {
  // out[0] is kept for the count, which is known only at the end.
  int len = 1;
  int count = 0;
  for (int y = 0; y < h; ++y) {
    T* row = tile + y * w;
    int x = 0;
    while (x < w) {
      if (row[x] == bg) {
        ++x;
        continue;
      }
      const T v = row[x];
      // First the run along the row, then as many rows below as repeat that whole run.
      int sw = 1;
      while (x + sw < w && row[x + sw] == v)
        ++sw;
      auto rowMatches = [&](int yy, int x0, int x1) {
        const T* p = tile + yy * w;
        for (int xx = x0; xx < x1; ++xx)
          if (p[xx] != v) return false;
        return true;
      };
      int sh = 1;
      while (y + sh < h && rowMatches(y + sh, x, x + sw))
        ++sh;
      // A taller, narrower rectangle may cover more.
      int vh = sh;
      while (y + vh < h && tile[(y + vh) * w + x] == v)
        ++vh;
      if (vh > sh) {
        int vw = 1;
        while (vw < sw) {
          bool columnMatches = true;
          for (int yy = y + sh; yy < y + vh && columnMatches; ++yy)
            columnMatches = tile[yy * w + x + vw] == v;
          if (!columnMatches) break;
          ++vw;
        }
        if (sw * sh < vw * vh) {
          sw = vw;
          sh = vh;
        }
      }
      ++count;
      if (coloured) {
        // maxLen is the raw size of the tile. Once the subrectangles would need more, raw is no
        // larger, so the caller falls back to it.
        if (len + static_cast<int>(sizeof(T)) > maxLen) return -1;
        memcpy(out + len, &v, sizeof(T));
        len += sizeof(T);
      }
      if (len + 2 > maxLen) return -1;
      // x, y and the size minus one each fit a nibble, because a tile is at most 16 pixels on a
      // side.
      out[len++] = static_cast<uint8_t>(x << 4 | y);
      out[len++] = static_cast<uint8_t>((sw - 1) << 4 | (sh - 1));
      // Rows below are painted with the background so later rows do not emit the rectangle again.
      // The current row needs no painting because x moves past it. A narrower vertical pick leaves
      // the rest of the run for the next iteration.
      for (int yy = y + 1; yy < y + sh; ++yy)
        std::fill_n(tile + yy * w + x, sw, bg);
      x += sw;
    }
  }
  // The length limit keeps the count below 256: at one byte per pixel, a full tile allows 256
  // bytes, and 255 of them hold at most 127 two-byte subrectangles.
  out[0] = static_cast<uint8_t>(count);
  return len;
}

template <typename T>
void encodeHextile(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels) {
  // subrects is sized like the raw tile, which matches the maxLen passed to encodeSubrects.
  T tile[kTileSize * kTileSize];
  uint8_t subrects[kTileSize * kTileSize * sizeof(T)];
  T prevBg = 0, prevFg = 0;
  bool prevBgValid = false, prevFgValid = false;

  // Reads the pixels again, because encodeSubrects may have painted parts of the tile with the
  // background. Clearing both flags makes the next tile send its colours.
  auto writeRaw = [&](const Rect& t) {
    pixels.getImage(tile, t);
    os.writeU8(hextileRaw);
    os.writeBytes(tile, t.width() * t.height() * static_cast<int>(sizeof(T)));
    prevBgValid = prevFgValid = false;
  };

  for (int y = r.y1; y < r.y2; y += kTileSize) {
    const int th = std::min(kTileSize, r.y2 - y);
    for (int x = r.x1; x < r.x2; x += kTileSize) {
      const int tw = std::min(kTileSize, r.x2 - x);
      const Rect t(x, y, x + tw, y + th);
      pixels.getImage(tile, t);
      TileAnalysis<T> a = analyseTile(tile, tw * th);
      if (a.raw) {
        writeRaw(t);
        continue;
      }
      uint8_t flags = a.flags;
      // The background is written only when it differs from the last one sent.
      if (!prevBgValid || prevBg != a.bg) {
        flags |= hextileBgSpecified;
        prevBg = a.bg;
        prevBgValid = true;
      }
      int subrectsLen = 0;
      if (flags & hextileAnySubrects) {
        const bool coloured = flags & hextileSubrectsColoured;
        if (coloured) {
          // The foreground is forgotten, so the next two-colour tile sends its own.
          prevFgValid = false;
        } else if (!prevFgValid || prevFg != a.fg) {
          flags |= hextileFgSpecified;
          prevFg = a.fg;
          prevFgValid = true;
        }
        subrectsLen = encodeSubrects(tile, tw, th, a.bg, coloured, subrects,
                                     tw * th * static_cast<int>(sizeof(T)));
        // Falls back to raw. prevBg was already updated, but writeRaw invalidates it again.
        if (subrectsLen < 0) {
          writeRaw(t);
          continue;
        }
      }
      os.writeU8(flags);
      if (flags & hextileBgSpecified) os.writeBytes(&a.bg, sizeof(T));
      if (flags & hextileFgSpecified) os.writeBytes(&a.fg, sizeof(T));
      if (flags & hextileAnySubrects) os.writeBytes(subrects, subrectsLen);
    }
  }
}

}  // namespace

void HextileEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                                const PixelBuffer&) {
  switch (pixels.getPf().bpp) {
    case 8:
      encodeHextile<uint8_t>(r, os, pixels);
      break;
    case 16:
      encodeHextile<uint16_t>(r, os, pixels);
      break;
    case 32:
      encodeHextile<uint32_t>(r, os, pixels);
      break;
    default:
      break;
  }
}

}  // namespace rfb
