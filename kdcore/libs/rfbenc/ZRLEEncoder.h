// Encoding 16 (ZRLE): 64x64 tiles of the run-length tile coder through one zlib stream that
// lasts for the connection; it alone can cut an update at a byte budget (MiniUpdates) and report
// what it left out. Encoding 24 (ZRLE2): the same tiles, each raw after a byte filter, through
// one Zstandard stream. Both prefix a rectangle with its length only on protocol version 3,
// where the rectangle has no other framing.

#pragma once

#include <rfb/Encoder.h>
#include <rfbenc/XrleTileCoder.h>

#include <rdr/BufferedOutStream.h>
#include <rdr/OutStream.h>
#include <rdr/ZlibOutStream.h>
#include <rdr/ZstdOutStream.h>

namespace rfb {

// A memory stream that can drop its last bytes.
class CuttableOutStream : public rdr::MemOutStream {
 public:
  using MemOutStream::MemOutStream;
  void truncate(int length) { ptr = const_cast<uint8_t*>(data()) + length; }
};

class ZRLEEncoder : public Encoder, private XrleCallback {
 public:
  ZRLEEncoder(EncoderCallback* callback, int encoding);
  // The ZRLE half of JRLE: tile coder settings of its own and the length prefix always on.
  ZRLEEncoder(EncoderCallback* callback, const XrleTileCoder::Config& config, bool lengthPrefix);
  ~ZRLEEncoder() override;

  bool writeRects(const Region& region, const PixelBuffer& pixels, const PixelBuffer& sourcePixels,
                  Region& sent) override;
  bool writeRect(const Rect& r, const PixelBuffer& pixels,
                 const PixelBuffer& sourcePixels) override;
  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
  void reset() override;

  // Forgets the tile coder's palettes only; the zlib stream continues.
  void resetCoder() { coder.reset(); }

  // Writes r, or as much of it as fits maxBytes (0: no limit), into os, or with a rectangle
  // header of its own when withHeader (os then null). sentRect receives what was sent; false
  // when r was cut.
  bool writeRectLimited(const Rect& r, rdr::OutStream* os, const PixelBuffer& pixels, int maxBytes,
                        Rect* sentRect, bool withHeader);

 private:
  void rowStart(int y) override;
  void tileStart() override;
  void tileEnd() override;
  void rowEnd(int x) override;

  // Drops the buffered bytes from n on and brings the compressor in step with a decompressor
  // that saw exactly the bytes before n.
  void truncate(int n);

  rdr::ZlibOutStream zlib;
  CuttableOutStream buffer;
  rdr::NullOutStream discard;
  XrleTileCoder coder;
  const bool lengthPrefix;
  bool flushAfterRow = false;
  bool flushAfterTile = false;
  int rowStartLength = 0;
  int tileStartLength = 0;
  bool fresh = true;
  // Where the tile loop is, for cutting: the current row's top and the current tile's left.
  Rect loopRect;
  int rowTop = 0;
  int tileLeft = 0;
};

class ZRLE2Encoder : public Encoder, private XrleCallback {
 public:
  ZRLE2Encoder(EncoderCallback* callback, int encoding);
  ~ZRLE2Encoder() override;

  void encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                  const PixelBuffer& sourcePixels) override;
  void reset() override;

  int getCurrentLevel() const { return currentLevel; }

 private:
  void encodeInto(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels);

  rdr::ZstdOutStream zstd;
  const int configuredLevel;
  int currentLevel;
  rdr::MemOutStream buffer;
  XrleTileCoder coder;
  const bool lengthPrefix;
};

}  // namespace rfb
