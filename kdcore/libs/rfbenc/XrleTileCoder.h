// The tile coder of the run-length encodings (ZRLE, ZRLE2, TRLE and JRLE's ZRLE strips): a
// rectangle cut into square tiles, each sent in its cheapest form (raw, solid, packed palette,
// plain or palette run-length, optionally reusing the previous tile's palette), or, in filter
// mode, raw after a per-tile byte filter that a general-purpose compressor handles better.

#pragma once

#include <rfb/Rect.h>

#include <cstdint>
#include <vector>

namespace rdr {
class OutStream;
}

namespace rfb {

class EncoderCallback;
class PixelBuffer;
class PixelFormat;

// The owner's hooks into the tile loop.
class XrleCallback {
 public:
  virtual ~XrleCallback() = default;
  // Before the first tile of a row of tiles; y is the row's bottom.
  virtual void rowStart(int y) {}
  virtual void tileStart() {}
  // After a tile's analysis: the tile is written only when this answers true.
  virtual bool wantTile() { return true; }
  virtual void tileEnd() {}
  // After the last tile of a row; x is the rectangle's right edge.
  virtual void rowEnd(int x) {}
};

// Up to MAX_SIZE colours in order of first appearance, found through a hash table of one-byte
// slots that is cleared with one memory fill.
class XrlePalette {
 public:
  static constexpr int MAX_SIZE = 127;
  static constexpr int kHashSlots = 1024;
  static constexpr uint8_t kEmpty = 255;

  XrlePalette();
  void clear();
  // The index of v, or -1.
  int lookup(uint32_t v, unsigned hash) const {
    for (unsigned h = hash;; ++h) {
      uint8_t i = slots[h];
      if (i == kEmpty) return -1;
      if (colours[i] == v) return i;
    }
  }
  // Appends a colour known to be absent; the palette must have room.
  int add(uint32_t v, unsigned hash);

  int size = 0;
  uint32_t colours[MAX_SIZE];
  // A colour sits in the first empty slot at or after its hash; the spill slots take the
  // probes that run past the last hash slot.
  uint8_t slots[kHashSlots + MAX_SIZE + 1];
};

class XrleTileCoder {
 public:
  struct Config {
    int tileSize = 64;
    bool paletteReuse = false;
    bool resetPerRect = true;
    bool filterMode = false;
  };

  // writer hands out the tile scratch buffer; hooks may be null.
  XrleTileCoder(EncoderCallback* writer, XrleCallback* hooks, const Config& config);
  ~XrleTileCoder();

  // Every tile of r from pixels, whose format chooses the variant; formats of other than 8,
  // 16 or 32 bits per pixel produce nothing.
  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels);
  // Forgets both palettes: the next tile starts like the first.
  void reset();

  // The estimated size in bytes of the cheapest subencoding of a tile of tightly packed pixels
  // in format pf, analysed alone (no filter, no palette reuse). The pixels need room for one
  // more pixel after the tile.
  int estimateTile(void* pixels, int w, int h, const PixelFormat& pf);

  // The byte filter on a tile of tightly packed pixels, in place; returns the filter byte.
  // Exposed for comparing the vector and byte-wise forms.
  struct FilterLayout {
    int bytesPerPixel;
    int rIndex, gIndex, bIndex, spare;  // -1 when not a whole byte; spare dropped or unused
    bool dropSpare;                     // the CPIXEL drops the spare byte: zero it first
  };
  static FilterLayout filterLayout(const PixelFormat& pf);
  uint8_t filterTile(uint8_t* tile, int w, int h, const FilterLayout& layout, bool useVector);
  // The filtered pixels of the last filterTile.
  const uint8_t* filteredTile() const { return tile; }

  // Subencodings that name their meaning.
  enum : uint8_t {
    subRaw = 0,
    subSolid = 1,
    subPackedReuse = 127,
    subPlainRle = 128,
    subPaletteRleReuse = 129,
  };

  template <typename L>
  struct Variant;

 private:
  template <typename L>
  void encodeTiles(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels);
  template <typename L>
  void analyse(int w, int h);
  template <typename L>
  void writeTile(rdr::OutStream& os, int w, int h);

  XrlePalette& current() { return palettes[cur]; }
  XrlePalette& previous() { return palettes[1 - cur]; }

  EncoderCallback* writer;
  XrleCallback* hooks;
  Config config;
  XrleCallback noHooks;
  FilterLayout layout{};

  // Tile state, kept from tile to tile until reset.
  bool reuseAllowed;
  XrlePalette palettes[2];
  int cur = 0;
  uint8_t* tile = nullptr;     // the tile's pixels (in filter mode the chosen buffer)
  uint8_t* scratch = nullptr;  // the writer's scratch buffer
  int count = 0;               // palette size, counting every run once it is full
  int singles = 0, longRuns = 0;
  bool paletteMode = false;
  bool reused = false;
  uint8_t subencoding = 0;
  uint8_t filterByte = 0;
  int estimate = 0;
  std::vector<uint8_t> runs;  // palette run-length form, built during analysis
  int runsLength = 0;
  std::vector<uint8_t> indices;  // each pixel's palette index while the palette is packable
  std::vector<uint8_t> filterA, filterB;
  std::vector<uint8_t> out;  // one tile's bytes before they go to the stream
};

}  // namespace rfb
