/*
 * Compresses rectangles of the run-length tile coder through one long-lived zlib stream (ZRLE) or
 * Zstandard stream (ZRLE2). Without a length prefix or a byte budget, ZRLE compresses straight
 * into the output. Otherwise it compresses into a memory buffer. With a budget, the tile-loop
 * hooks record the buffer length at each row and tile start and flush the compressor there, so
 * every recorded length ends on a sync point. When the buffer overflows, truncate cuts back to the
 * last whole row or tile, and only that part is sent. writeRects spreads one budget over the
 * rectangles of a region. ZRLE2 picks its level per pixel size and buffers only to learn the
 * prefix length.
 */
#include <rfbenc/ZRLEEncoder.h>

#include <rfb/PixelBuffer.h>

#include <rdr/Exception.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace rfb {

namespace {

// The hooks step rowTop and tileLeft by this value, so it has to match the tile size in the
// coder's Config for cutting to land on tile edges.
constexpr int kTileSize = 64;
constexpr int kBufferReserve = 65536;

// -1 is zlib's default level; the accepted range is -1 to 9.
plat::IntParameter zlibLevel("ZlibLevel", "Zlib compression level (-1=auto, 0=lowest)", -1, true,
                             nullptr, -1, 9);
// 0 is turned into -3 at construction and re-chosen per rectangle in encodeInto.
plat::IntParameter zstdLevel("ZstdLevel", "Zstd compression level (0=auto,1=lowest,-1=very low)", 0,
                             true, nullptr, -10, rdr::ZstdOutStream::maxLevel());
// When on, writeRects keeps an update within miniUpdateSize bytes of output and reports what it
// left out.
plat::BoolParameter miniUpdates("MiniUpdates",
                                "Send only small updates to avoid problems on slow links", false,
                                true);
plat::IntParameter miniUpdateSize("MiniUpdateSize", "Size in bytes to restrict mini updates", 16384,
                                  true, nullptr, 0, INT_MAX);

// Plain ZRLE: palettes are forgotten at every rectangle, with no reuse and no filter.
XrleTileCoder::Config zrleConfig() {
  return {.tileSize = kTileSize, .paletteReuse = false, .resetPerRect = true, .filterMode = false};
}

}  // namespace

// The length prefix is on only for protocol major version 3.
ZRLEEncoder::ZRLEEncoder(EncoderCallback* callback, int encoding)
    : Encoder(callback, encoding),
      zlib(nullptr, 0, zlibLevel.getValue()),
      buffer(kBufferReserve),
      coder(callback, this, zrleConfig()),
      lengthPrefix(callback->getProtocolMajor() == 3) {}

ZRLEEncoder::ZRLEEncoder(EncoderCallback* callback, const XrleTileCoder::Config& config,
                         bool lengthPrefix)
    : Encoder(callback, encodingZRLE),
      zlib(nullptr, 0, zlibLevel.getValue()),
      buffer(kBufferReserve),
      coder(callback, this, config),
      lengthPrefix(lengthPrefix) {}

ZRLEEncoder::~ZRLEEncoder() = default;

bool ZRLEEncoder::writeRect(const Rect& r, const PixelBuffer& pixels, const PixelBuffer&) {
  return writeRectLimited(r, nullptr, pixels, 0, nullptr, true);
}

void ZRLEEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                             const PixelBuffer&) {
  writeRectLimited(r, &os, pixels, 0, nullptr, false);
}

// fresh makes the next truncate to offset 0 skip resynchronising, because the client has seen none
// of the new stream.
void ZRLEEncoder::reset() {
  zlib.reset();
  coder.reset();
  fresh = true;
}

// The budget counts from the output length at entry, so each rectangle gets what the earlier ones
// left. Example: with a budget of 16384 and 10000 bytes already written, the next rectangle may
// use 6384. Without MiniUpdates, remaining stays 0, which means no limit.
bool ZRLEEncoder::writeRects(const Region& region, const PixelBuffer& pixels, const PixelBuffer&,
                             Region& sent) {
  const bool mini = miniUpdates.getValue();
  const int budget = mini ? miniUpdateSize.getValue() : 0;
  const int64_t startLength = callback->getOutLength();
  std::span<const RgnRect> rects = callback->getRects(region);
  const std::vector<RgnRect> list(rects.begin(), rects.end());
  bool cut = false;
  bool first = true;
  for (const RgnRect& rr : list) {
    const Rect r = toRect(rr);
    const int64_t remaining = mini ? startLength + budget - callback->getOutLength() : 0;
    // After a cut, or once the budget is spent, the remaining rectangles become empty rectangles
    // and are removed from sent.
    if (!cut && (!mini || remaining >= 1)) {
      Rect sentRect;
      if (!writeRectLimited(r, nullptr, pixels,
                            static_cast<int>(std::min<int64_t>(remaining, INT_MAX)), &sentRect,
                            true)) {
        // Only the first rectangle sending nothing is an error, since no later call with the same
        // budget could get further.
        if (sentRect.isEmpty() && first) throw plat::Exception("MiniUpdateSize is too small");
        sent.subtract(r);
        sent.unite(sentRect);
        cut = true;
      }
    } else {
      callback->writeEmptyRect();
      sent.subtract(r);
    }
    first = false;
  }
  return !cut;
}

bool ZRLEEncoder::writeRectLimited(const Rect& r, rdr::OutStream* os, const PixelBuffer& pixels,
                                   int maxBytes, Rect* sentRect, bool withHeader) {
  // Exactly one destination: the caller's stream, or a header written here.
  PLAT_ASSERT((os == nullptr) == withHeader);
  Rect sent = r;
  loopRect = r;
  // Streaming path: no flushes between tiles, just one at the end of the rectangle.
  if (!lengthPrefix && maxBytes <= 0) {
    rdr::OutStream& target = withHeader ? callback->startRect(r, encodingZRLE, true) : *os;
    zlib.setUnderlying(&target);
    flushAfterRow = flushAfterTile = false;
    coder.encodeRect(r, zlib, pixels);
    zlib.flushBlock(false);
    if (withHeader) callback->endRect(false);
    fresh = false;
    if (sentRect) *sentRect = sent;
    return true;
  }

  buffer.clear();
  // 0 lifts the limit, matching maxBytes 0 meaning no limit.
  buffer.setMaxSize(std::max(maxBytes, 0));
  zlib.setUnderlying(&buffer);
  // A flush after each row makes rowStartLength a point the client can stop decompressing at.
  flushAfterRow = true;
  flushAfterTile = false;
  bool whole = true;
  try {
    coder.encodeRect(r, zlib, pixels);
  } catch (rdr::OutStreamFull&) {
    whole = false;
    truncate(rowStartLength);
    // The failing row is the first one, so nothing whole is kept yet: retry that row alone with a
    // flush after each tile.
    if (rowTop == r.y1) {
      sent.y2 = std::min(r.y1 + kTileSize, r.y2);
      flushAfterTile = true;
      try {
        coder.encodeRect(Rect(r.x1, r.y1, r.x2, sent.y2), zlib, pixels);
      } catch (rdr::OutStreamFull&) {
        truncate(tileStartLength);
        // Not even the first tile fits, so an empty rectangle is sent in place of r.
        if (tileLeft == r.x1) {
          PLAT_ASSERT(withHeader && "withRectHeader");
          callback->writeEmptyRect();
          if (sentRect) *sentRect = Rect();
          return false;
        }
        // The kept tiles are those to the left of the failing one.
        sent.x2 = tileLeft;
      }
    } else {
      // The kept rows are those above the failing one.
      sent.y2 = rowTop;
    }
  }
  buffer.setMaxSize(0);

  // The header names the part actually sent, not r.
  rdr::OutStream& target = withHeader ? callback->startRect(sent, encodingZRLE, true) : *os;
  // The prefix is the compressed byte count of the kept data.
  if (lengthPrefix) target.writeU32(static_cast<uint32_t>(buffer.length()));
  target.writeBytes(buffer.data(), buffer.length());
  if (withHeader) callback->endRect(false);
  fresh = false;
  if (sentRect) *sentRect = sent;
  return whole;
}

void ZRLEEncoder::truncate(int n) {
  buffer.truncate(n);
  zlib.reset();
  // A fresh stream cut back to nothing can simply start over, header included.
  if (fresh && n == 0) return;
  // The new stream's header and a dummy block go nowhere; after the full flush the compressor
  // refers to nothing before it, so its next bytes continue the client's stream at the sync
  // point where the kept bytes end.
  zlib.setUnderlying(&discard);
  zlib.writeU8(0);
  zlib.flushBlock(true);
  zlib.setUnderlying(&buffer);
}

void ZRLEEncoder::rowStart(int y) {
  rowTop = y - kTileSize;
  // Each tileStart adds one tile width, so the first tile sees x1. Example: x1 = 10 gives -54,
  // then 10, 74, and so on.
  tileLeft = loopRect.x1 - kTileSize;
  rowStartLength = buffer.length();
}

void ZRLEEncoder::tileStart() {
  tileLeft += kTileSize;
  tileStartLength = buffer.length();
}

void ZRLEEncoder::tileEnd() {
  if (flushAfterTile) zlib.flushBlock(false);
}

void ZRLEEncoder::rowEnd(int) {
  if (flushAfterRow) zlib.flushBlock(false);
}

namespace {

XrleTileCoder::Config zrle2Config() {
  return {.tileSize = kTileSize, .paletteReuse = true, .resetPerRect = false, .filterMode = true};
}

}  // namespace

// Level 0 (auto) starts at -3. encodeInto may change it per rectangle.
ZRLE2Encoder::ZRLE2Encoder(EncoderCallback* callback, int encoding)
    : Encoder(callback, encoding),
      zstd(nullptr, 0, zstdLevel.getValue() == 0 ? -3 : zstdLevel.getValue()),
      configuredLevel(zstdLevel.getValue()),
      currentLevel(configuredLevel == 0 ? -3 : configuredLevel),
      buffer(32768),
      coder(callback, this, zrle2Config()),
      lengthPrefix(callback->getProtocolMajor() == 3) {}

ZRLE2Encoder::~ZRLE2Encoder() = default;

void ZRLE2Encoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                              const PixelBuffer&) {
  // Without a prefix, bytes go straight out. With one, the rectangle is compressed into the buffer
  // first so its length is known before it is written.
  if (!lengthPrefix) {
    encodeInto(r, os, pixels);
    return;
  }
  buffer.clear();
  encodeInto(r, buffer, pixels);
  os.writeU32(static_cast<uint32_t>(buffer.length()));
  os.writeBytes(buffer.data(), buffer.length());
}

void ZRLE2Encoder::encodeInto(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels) {
  zstd.setUnderlying(&os);
  if (configuredLevel == 0) {
    // Fast for the large pixels, harder for the small ones, whose bytes are fewer.
    const int level = pixels.getPf().bpp == 32 ? -3 : 7;
    // The level is set only on a change, so rectangles of one pixel size leave the stream's
    // setting alone.
    if (level != currentLevel) {
      zstd.setLevel(level);
      currentLevel = level;
    }
  }
  coder.encodeRect(r, zstd, pixels);
  // Ends this rectangle's compressed output so the decoder has all of it before the next one.
  zstd.finish(false);
}

void ZRLE2Encoder::reset() {
  zstd.reset();
  coder.reset();
}

}  // namespace rfb
