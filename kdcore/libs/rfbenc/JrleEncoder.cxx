/*
 * Splits each rectangle into rows of 16x16 blocks, judges every block as JPEG or ZRLE, and writes
 * each run of neighbouring blocks with the same verdict as one strip. A strip is a 16-bit width, a
 * type byte, then the chosen encoder's data. To judge a block, the run-length analyser estimates
 * it twice: once in the source format, and once in a view that keeps (depth+5)/6 bits per channel.
 */
#include <rfbenc/JrleEncoder.h>

#include <rdr/OutStream.h>

#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <algorithm>

namespace rfb {

namespace {

constexpr int kBlock = 16;

plat::StringParameter jrleReducedFormat("JrleReducedFormat",
                                        "Effective pixel format for ZRLE-encoded pixels in JRLE",
                                        "rgb666", true);

// The saving that coarser colours must bring for JPEG, by source depth.
int threshold(int d) {
  // The saving required grows with depth: 16 gives 50, 24 gives 150, 32 gives 250.
  return d <= 16 ? (d * 50 + 8) / 16 : ((d - 16) * 100 + 4) / 8 + 50;
}

}  // namespace

std::optional<PixelFormat> JrleEncoder::effectiveFormat(const char* name) {
  PixelFormat pf(16, 15, false, true, 31, 31, 31, 10, 5, 0);
  PixelFormat parsed = pf;
  // A parsed format counts only if it is true colour. An unparsed name starting with pal means no
  // reduction, and any other name falls back to 5 bits per channel.
  if (parsed.parse(name)) return parsed.trueColour ? std::optional(parsed) : std::nullopt;
  if (plat::strStartsWithNoCase(name, "pal")) return std::nullopt;
  return pf;
}

JrleEncoder::JrleEncoder(EncoderCallback* callback, int)
    : Encoder(callback, encodingJRLE),
      jpeg(callback, true),
      zrle(callback,
           {.tileSize = 64, .paletteReuse = false, .resetPerRect = false, .filterMode = false},
           true),
      analyser(callback, nullptr, {.tileSize = kBlock}),
      reduced(effectiveFormat(jrleReducedFormat.getValue())) {
  // Takes effect when the view first translates.
  if (reduced) zrleView.setReducedFormat(*reduced);
}

void JrleEncoder::alignRegion(Region& region, Point gridOrigin) {
  region = region.roundToGrid(Point(kBlock, kBlock), gridOrigin);
}

void JrleEncoder::reset() {
  zrle.reset();
}

bool JrleEncoder::isJpegBlock(const Rect& b, const PixelBuffer& sourcePixels) {
  if (depth <= 8) return false;
  sourcePixels.getImage(block, b);
  // block has one entry beyond 16x16, where the analyser stores its end marker.
  const int a = analyser.estimateTile(block, b.width(), b.height(), sourcePixels.getPf());
  // No tile is estimated below one byte: a block this cheap never goes to JPEG, and most text
  // is such a block.
  if (a - threshold(depth) <= 1) return false;
  decisionView.getImage(block, b);
  const int coarse = analyser.estimateTile(block, b.width(), b.height(), decisionView.getPf());
  // Example at depth 24: the view keeps 4 bits per channel and the threshold is 150, so a block
  // estimated at 600 bytes goes to JPEG only if its coarse estimate is below 450.
  return coarse < a - threshold(depth);
}

void JrleEncoder::writeStrip(const Rect& strip, bool isJpeg, rdr::OutStream& os,
                             const PixelBuffer& pixels, const PixelBuffer& sourcePixels) {
  // Only the width is sent, since the strip's height is the block row's.
  os.writeU16(static_cast<uint16_t>(strip.width()));
  os.writeU8(isJpeg ? stripJpeg : stripZrle);
  if (isJpeg)
    jpeg.encodeRect(strip, os, pixels, sourcePixels);
  else
    zrle.encodeRect(strip, os, zrleView, sourcePixels);
}

void JrleEncoder::encodeRect(const Rect& r, rdr::OutStream& os, const PixelBuffer& pixels,
                             const PixelBuffer& sourcePixels) {
  if (r.isEmpty()) return;
  depth = sourcePixels.getPf().depth;
  // Example: b is 4 at depth 24 and 3 at depth 16, with red, green and blue packed from the top.
  const int b = (depth + 5) / 6;
  const int max = (1 << b) - 1;
  decisionView.setSource(&sourcePixels);
  decisionView.setPf(PixelFormat(32, 3 * b, false, true, max, max, max, 2 * b, b, 0));
  zrle.resetCoder();
  zrleView.setSource(&sourcePixels);
  zrleView.setPf(pixels.getPf());

  for (int y = r.y1; y < r.y2; y += kBlock) {
    const int y2 = std::min(y + kBlock, r.y2);
    Rect strip;
    bool stripJpegVerdict = false;
    bool open = false;
    for (int x = r.x1; x < r.x2; x += kBlock) {
      const Rect blk(x, y, std::min(x + kBlock, r.x2), y2);
      const bool verdict = isJpegBlock(blk, sourcePixels);
      // A block with the open strip's verdict widens that strip; otherwise the strip is written
      // and this block starts the next. Example: ZRLE, ZRLE, JPEG, JPEG, ZRLE give strips 32, 32
      // and 16 wide.
      if (open && verdict == stripJpegVerdict) {
        strip.x2 = blk.x2;
        continue;
      }
      if (open) writeStrip(strip, stripJpegVerdict, os, pixels, sourcePixels);
      strip = blk;
      stripJpegVerdict = verdict;
      open = true;
    }
    // A strip is always open here, because every row of a non-empty rectangle has at least one
    // block.
    writeStrip(strip, stripJpegVerdict, os, pixels, sourcePixels);
  }
}

}  // namespace rfb
