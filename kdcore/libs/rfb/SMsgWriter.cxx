/*
 * Writes the server's half of the protocol, with the wire framing left to the version classes. The
 * shared methods build message bodies through startMsg/endMsg and rectangles through
 * startRect/endRect, which each version class supplies. Encoders are made lazily, one per encoding
 * number, and kept for the writer's life. rectStarted and rectEnded bracket every rectangle to
 * fill the per-encoding statistics that the destructor logs. An update runs as start, rectangles,
 * end: V3 either announces a precomputed rectangle count or buffers the update in memory and
 * counts it at the end, V4 frames every message and rectangle, and V6 replaces pixel updates with
 * assertion failures and sends cursor and SDP messages directly.
 */
#include <rfb/SMsgWriter.h>

#include <rfb/ColourMap.h>
#include <rfb/Cursor.h>
#include <rfb/PixelBuffer.h>
#include <rfb/SConnection.h>
#include <rfb/UpdateTracker.h>

#include <rdr/BufferedOutStream.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <algorithm>
#include <cstring>

namespace rfb {

namespace {

// A function-local static is built on the first call, so logging works even from other static
// initialisers.
plat::LogSrc& vlog() {
  static plat::LogSrc log("SMsgWriter");
  return log;
}

// Fallback tile size when MaxRectV3 cannot be parsed; it matches the parameter's default text.
constexpr int kMaxRectV3Width = 1920;
constexpr int kMaxRectV3Height = 64;

plat::StringParameter maxRectV3("MaxRectV3", "Maximum Rect size for RFB protocol version 3",
                                "1920,64", true);

// Tiles need positive sizes: anything else falls back to the default.
Point maxRectV3Size() {
  int w, h;
  // For example "800,0" parses but fails h < 1, so the result is 1920x64.
  if (!plat::parseSize(maxRectV3.getValue(), &w, &h) || w < 1 || h < 1)
    return Point(kMaxRectV3Width, kMaxRectV3Height);
  // Regions are 16-bit: a larger tile is one tile.
  return Point(std::min(w, 65536), std::min(h, 65536));
}

}  // namespace

// --- SMsgWriter ------------------------------------------------------------------------------

SMsgWriter::SMsgWriter(SConnection* conn, rdr::OutStream* os) : MsgWriter(conn, os), sconn(conn) {}

// Only majors below 6 log, since version 6 writes no framebuffer updates through this writer.
SMsgWriter::~SMsgWriter() {
  if (sconn->version.major < 6) logStatistics();
}

void SMsgWriter::logStatistics() {
  vlog().info("framebuffer updates %llu", static_cast<unsigned long long>(updates));
  uint64_t totalBytes = 0;
  // Only encoders actually created are listed; stats[number] inserts a zeroed entry when one never
  // wrote a rectangle, and such encoders are skipped after their bytes are summed.
  for (const auto& [number, encoder] : encoders) {
    const EncodingStats& s = stats[number];
    totalBytes += s.bytes;
    if (s.rects == 0) continue;
    vlog().info("  %s rects %llu, bytes %llu, pixels %llu", encodingName(number).c_str(),
                static_cast<unsigned long long>(s.rects), static_cast<unsigned long long>(s.bytes),
                static_cast<unsigned long long>(s.pixels));
  }
  // CopyRect is reported separately and its bytes are left out of totalBytes, so the ratio
  // compares raw size with encoder output only.
  const EncodingStats& copy = stats[encodingCopyRect];
  vlog().info(
      "  CopyRect rects %llu, bytes %llu, pixels %llu", static_cast<unsigned long long>(copy.rects),
      static_cast<unsigned long long>(copy.bytes), static_cast<unsigned long long>(copy.pixels));
  // For example 16396 raw-equivalent bytes encoded into 4099 bytes prints a ratio of 4.00.
  vlog().info("  raw bytes equivalent %llu, compression ratio %.2f",
              static_cast<unsigned long long>(rawBytesEquivalent),
              static_cast<double>(rawBytesEquivalent) / static_cast<double>(totalBytes));
}

void SMsgWriter::writeServerInit() {
  const bool v3 = sconn->version.major == 3;
  // Version 3's ServerInit has no type byte, so it goes straight to the stream; startMsg would
  // prepend one.
  rdr::OutStream& out = v3 ? *os : startMsg(msgTypeServerInit);
  out.writeU16(static_cast<uint16_t>(sconn->fbRect.width()));
  out.writeU16(static_cast<uint16_t>(sconn->fbRect.height()));
  sconn->pf.write(out);
  if (v3)
    sconn->writeStringWire(out, sconn->name.c_str());
  else
    sconn->writeShortStringWire(out, sconn->name.c_str());
  // Flushes the initialisation at once; in V3 this is only os->flush().
  endMsg(true);
}

// Body is a padding byte, first index, count, then three U16 components per entry.
void SMsgWriter::writeSetColourMapEntries(int first, int count, const ColourMap& cm) {
  rdr::OutStream& out = startMsg(msgTypeSetColourMapEntries);
  out.writeU8(0);
  out.writeU16(static_cast<uint16_t>(first));
  out.writeU16(static_cast<uint16_t>(count));
  for (int i = first; i < first + count; ++i) {
    Colour c;
    cm.getColour(i, c);
    // Multiplying by 257 repeats a byte value in both halves, so 0xAB becomes 0xABAB and 255
    // becomes 65535.
    out.writeU16(static_cast<uint16_t>(c.r * 257));
    out.writeU16(static_cast<uint16_t>(c.g * 257));
    out.writeU16(static_cast<uint16_t>(c.b * 257));
  }
  endMsg(true);
}

void SMsgWriter::writeBell() {
  // A bell is the message type alone, with no body.
  startMsg(msgTypeBell);
  endMsg(true);
}

void SMsgWriter::writeServerCutText(WireText text) {
  // Three padding bytes, then the U32 length of the text after the connection's wire conversion,
  // then those bytes.
  rdr::OutStream& out = startMsg(msgTypeServerCutText);
  out.writeU8(0);
  out.writeU8(0);
  out.writeU8(0);
  WireText wire = sconn->cutTextToWire(text);
  out.writeU32(static_cast<uint32_t>(wire.length));
  out.writeBytes(wire.data, wire.length);
  endMsg(true);
}

void SMsgWriter::writeDesktopName() {
  // In version 3 startExtensionMsg returns a discarding stream, so the name never reaches the
  // client.
  rdr::OutStream& out = startExtensionMsg("DesktopName");
  sconn->writeShortStringWire(out, sconn->name.c_str());
  endMsg(true);
}

void SMsgWriter::writeSetCursor(const Cursor& cursor, const ColourMap* cm) {
  // Runs only from inside runCursorCallback, which clears cursorCallback only after this returns.
  if (!cursorCallback) return;
  const Rect& r = cursor.image.getRect();
  // The image is relative to the hotspot.
  const Rect header = Rect::fromSize(Point(-r.x1, -r.y1), r.width(), r.height());
  const bool hasAlpha = dynamic_cast<const CursorWithAlpha*>(&cursor) != nullptr;
  // True when the client advertised the mask-and-pixels cursor pseudo-encoding.
  const bool maskForm = std::find(sconn->peerEncs.begin(), sconn->peerEncs.end(),
                                  pseudoEncodingCursor) != sconn->peerEncs.end();
  // The alpha form is used when the client chose a cursor encoding and either the cursor carries
  // alpha or the mask form is unavailable. Its body is the U32 lossless encoding number, then the
  // pixels encoded by that encoder.
  if (sconn->cursorEncoding != 0 && (hasAlpha || !maskForm)) {
    CursorWithAlpha alpha(PixelFormat::argb8888Native(), r);
    cursor.convertToAlpha(alpha);
    rdr::OutStream& out = startRect(header, sconn->cursorEncoding, false);
    out.writeU32(static_cast<uint32_t>(sconn->losslessEncoding));
    Encoder* encoder = getEncoder(sconn->losslessEncoding);
    // The lossless encoder must exist, since the body has already been announced with its number.
    PLAT_ASSERT_MSG(encoder, "encoder");
    encoder->encodeRect(alpha.image.getRect(), out, alpha.image, alpha.image);
    endRect(false);
    return;
  }
  // Mask form: pixels in the client's pixel format, then a 1-bit mask.
  CursorWithMask masked(sconn->pf, cm, r);
  cursor.convertToMask(masked);
  rdr::OutStream& out = startRect(header, pseudoEncodingCursor, false);
  // An empty cursor sends the header alone.
  if (!r.isEmpty()) {
    int stride;
    const uint8_t* row = masked.image.getPixelsR(r, &stride);
    const int bpp = masked.image.bytesPerPixel();
    // The stride counts pixels, so each row advances stride*bpp bytes while only width*bpp bytes
    // are sent; padding beyond the width is skipped.
    for (int y = 0; y < r.height(); ++y, row += stride * bpp)
      out.writeBytes(row, r.width() * bpp);
    out.writeBytes(masked.mask.data(), masked.maskRowBytes() * r.height());
  }
  endRect(false);
}

void SMsgWriter::alignUpdateRegion(Region& region, Point gridOrigin) {
  // With no encoder for the current encoding, the region is left unaligned.
  if (Encoder* encoder = getEncoder(sconn->currentEncoding))
    encoder->alignRegion(region, gridOrigin);
}

// The base version ignores the precomputed count; V3 overrides this to write it in the header.
void SMsgWriter::writeFramebufferUpdateStartFor(const UpdateInfo&, bool) {
  writeFramebufferUpdateStart();
}

bool SMsgWriter::writeUpdateRects(const UpdateInfo& update, const PixelBuffer& translated,
                                  const PixelBuffer& source, Region& changedOut) {
  // All copies are written before any encoded rectangle of the changed region.
  for (Region::RectIterator i(update.copied, -update.copyDelta); !i.done(); i.next())
    writeCopyRect(i.rect(), update.copyDelta);
  // changedOut starts as the whole changed region, and the encoder may then replace it; the
  // encoder's result is returned.
  changedOut = update.changed;
  return currentEncoder().writeRects(update.changed, translated, source, changedOut);
}

void SMsgWriter::writeSingleRect(const Rect& r, const PixelBuffer& translated,
                                 const PixelBuffer& source) {
  currentEncoder().writeRect(r, translated, source);
}

void SMsgWriter::writeCopyRect(const Rect& r, Point delta) {
  rdr::OutStream& out = startRect(r, encodingCopyRect, true);
  // The body is the source position: destination minus delta, relative to the framebuffer origin.
  // For example x1=100, origin 0, delta.x=20 gives source x 80.
  out.writeU16(static_cast<uint16_t>(r.x1 - sconn->fbRect.x1 - delta.x));
  out.writeU16(static_cast<uint16_t>(r.y1 - sconn->fbRect.y1 - delta.y));
  endRect(false);
}

// A failed creation is not cached, so the registry is asked again on every call for that number.
Encoder* SMsgWriter::getEncoder(int number) {
  auto i = encoders.find(number);
  if (i != encoders.end()) return i->second.get();
  std::unique_ptr<Encoder> encoder = Encoder::createEncoder(number, this);
  if (!encoder) return nullptr;
  return (encoders[number] = std::move(encoder)).get();
}

Encoder& SMsgWriter::currentEncoder() {
  Encoder* encoder = getEncoder(sconn->currentEncoding);
  PLAT_ASSERT_MSG(encoder, "encoder");
  return *encoder;
}

void SMsgWriter::runCursorCallback() {
  if (!cursorCallback) return;
  // The callback writes through writeSetCursor, which returns early without cursorCallback, so it
  // is cleared only afterwards.
  WriteSetCursorCallback* callback = cursorCallback;
  callback->writeSetCursor(*this);
  cursorCallback = nullptr;
}

void SMsgWriter::writeDesktopSize() {
  if (!desktopSizePending) return;
  PLAT_ASSERT_MSG(sconn->supportsDesktopResize, "conn->supportsDesktopResize");
  // A relative header of fbRect gives position (0,0) and the framebuffer's width and height, with
  // no body.
  startRect(sconn->fbRect, pseudoEncodingDesktopSize, true);
  endRect(false);
  // Cleared after writing, so each resize request produces one rectangle.
  desktopSizePending = false;
}

// Negative encodings (pseudo-encodings) only record the start, so rectEnded skips them too.
void SMsgWriter::rectStarted(const Rect& r, int encoding) {
  rectEncoding = encoding;
  rectStartLength = os->length();
  if (encoding < 0) return;
  const uint64_t area = static_cast<uint64_t>(r.area());
  // The raw equivalent adds area times bytes per pixel plus 12 header bytes. For example 64x64 at
  // 32 bpp adds 4096*4+12 = 16396. CopyRect counts pixels but no raw equivalent.
  if (encoding != encodingCopyRect) rawBytesEquivalent += area * (sconn->pf.bpp / 8) + 12;
  stats[encoding].pixels += area;
}

void SMsgWriter::rectEnded() {
  if (rectEncoding < 0) return;
  EncodingStats& s = stats[rectEncoding];
  // This is the stream growth since rectStarted; in V3 that includes the header written after it.
  s.bytes += static_cast<uint64_t>(os->length() - rectStartLength);
  ++s.rects;
}

void SMsgWriter::writeRectHeader(rdr::OutStream& out, const Rect& r, bool relative) {
  // Relative headers subtract the framebuffer's top-left. For example (1930,10) with the origin at
  // (1920,0) becomes (10,10).
  Rect h = relative ? r.translate(-sconn->fbRect.tl()) : r;
  out.writeU16(static_cast<uint16_t>(h.x1));
  out.writeU16(static_cast<uint16_t>(h.y1));
  out.writeU16(static_cast<uint16_t>(h.width()));
  out.writeU16(static_cast<uint16_t>(h.height()));
}

uint8_t* SMsgWriter::getImageBuf(int bytesPerPixel, int required, int requested, int* count) {
  // Sized from requested capped at kImageBufLimit bytes, then raised to at least required. For
  // example bpp 4, required 100 and requested 10000 gives min(40000,16384)=16384, count 4096.
  size_t size = std::min<size_t>(size_t(requested) * bytesPerPixel, kImageBufLimit);
  size = std::max(size, size_t(required) * bytesPerPixel);
  // The buffer only grows; a later growth can move it, so earlier pointers become stale.
  if (imageBuf.size() < size) imageBuf.resize(size);
  if (count) *count = static_cast<int>(imageBuf.size() / bytesPerPixel);
  return imageBuf.data();
}

int SMsgWriter::getOutLength() {
  return os->length();
}

int SMsgWriter::getProtocolMajor() {
  return sconn->version.major;
}

// --- SMsgWriterV3 ----------------------------------------------------------------------------

SMsgWriterV3::SMsgWriterV3(SConnection* conn, rdr::OutStream* os)
    : SMsgWriter(conn, os), realOS(os), maxRect(maxRectV3Size()) {}

SMsgWriterV3::~SMsgWriterV3() = default;

void SMsgWriterV3::setOutStream(rdr::OutStream* out) {
  // Both are replaced so that messages and buffered-update headers reach the new stream.
  os = realOS = out;
}

rdr::OutStream& SMsgWriterV3::startExtensionMsg(const char*) {
  // The null stream is made on first use, so extension payloads can be written freely and are
  // dropped.
  if (!discard) discard = std::make_unique<rdr::NullOutStream>();
  return *discard;
}

rdr::OutStream& SMsgWriterV3::startMsg(int type) {
  // No message may start while an update is being buffered in memory.
  PLAT_ASSERT_MSG(os == realOS, "os == realOS");
  os->writeU8(static_cast<uint8_t>(type));
  return *os;
}

void SMsgWriterV3::endMsg(bool flush) {
  if (flush) os->flush();
}

void SMsgWriterV3::writeFramebufferUpdateStartFor(const UpdateInfo& update, bool renderedCursor) {
  // The header must hold the exact count. For example 5 encoded rectangles, 2 copied boxes and a
  // pending resize, with no cursor, gives 8.
  const int nRects = currentEncoder().getNumRects(update.changed);
  PLAT_ASSERT_MSG(nRects >= 0, "nRects >= 0");
  int count = nRects + (desktopSizePending ? 1 : 0) + (cursorCallback ? 1 : 0) +
              static_cast<int>(update.copied.boxes().size()) + (renderedCursor ? 1 : 0);
  os->writeU8(msgTypeFramebufferUpdate);
  os->writeU8(0);
  os->writeU16(static_cast<uint16_t>(count));
  nRectsInUpdate = 0;
  // A nonzero header count makes startRect and writeFramebufferUpdateEnd assert the rectangles
  // match it exactly.
  nRectsInHeader = count;
  // The cursor rectangle was counted above, so it is written inside this update.
  runCursorCallback();
}

void SMsgWriterV3::writeFramebufferUpdateStart() {
  // A header count of 0 disables the count checks, and the rectangles are buffered until the end
  // reveals their number.
  nRectsInUpdate = nRectsInHeader = 0;
  if (!updateBuffer) updateBuffer = std::make_unique<rdr::MemOutStream>();
  os = updateBuffer.get();
  runCursorCallback();
}

void SMsgWriterV3::writeFramebufferUpdateEnd() {
  // Written before the count check and header so that the resize rectangle is included.
  writeDesktopSize();
  PLAT_ASSERT_MSG(!nRectsInHeader || nRectsInUpdate == nRectsInHeader,
                  "!nRectsInHeader || nRectsInUpdate == nRectsInHeader");
  if (os == updateBuffer.get()) {
    os = realOS;
    os->writeU8(msgTypeFramebufferUpdate);
    os->writeU8(0);
    os->writeU16(static_cast<uint16_t>(nRectsInUpdate));
    // The header with the real count goes first, then the buffered rectangles; the buffer is
    // cleared for reuse.
    os->writeBytes(updateBuffer->data(), updateBuffer->length());
    updateBuffer->clear();
  }
  ++updates;
  endMsg(true);
}

void SMsgWriterV3::writeEmptyRect() {
  // A zero-size Raw rectangle still counts toward nRectsInUpdate and adds 12 to the raw-equivalent
  // bytes.
  startRect(Rect(), encodingRaw, false);
  endRect(false);
}

rdr::OutStream& SMsgWriterV3::startRect(const Rect& r, int encoding, bool relative) {
  // Counted before the check so that an extra rectangle beyond the header's number trips the
  // assertion.
  ++nRectsInUpdate;
  PLAT_ASSERT_MSG(!nRectsInHeader || nRectsInUpdate <= nRectsInHeader,
                  "!nRectsInHeader || nRectsInUpdate <= nRectsInHeader");
  rectStarted(r, encoding);
  writeRectHeader(*os, r, relative);
  // Version 3 follows the 8-byte header with the S32 encoding number.
  os->writeS32(encoding);
  return *os;
}

void SMsgWriterV3::endRect(bool flush) {
  if (flush) os->flush();
  rectEnded();
}

std::span<const RgnRect> SMsgWriterV3::getRects(const Region& region) {
  // The tiles are reused, so the returned span stays valid only until the next call.
  tiles.clear();
  for (const RgnRect& box : region.boxes()) {
    const Rect r = toRect(box);
    // For example a 4000x100 box with 1920x64 tiles gives columns at 0, 1920 and 3840 and rows at
    // 0 and 64: six tiles, the last column 160 wide and the second row 36 high.
    for (int y = r.y1; y < r.y2; y += maxRect.y) {
      for (int x = r.x1; x < r.x2; x += maxRect.x) {
        Rect cell(x, y, x + maxRect.x, y + maxRect.y);
        tiles.push_back(toRgnRect(cell.intersect(r)));
      }
    }
  }
  return tiles;
}

// --- SMsgWriterV4 ----------------------------------------------------------------------------

SMsgWriterV4::SMsgWriterV4(SConnection* conn, rdr::OutStream* out)
    : SMsgWriter(conn, &framed), framed(out) {}

rdr::OutStream& SMsgWriterV4::startMsg(int type) {
  // Every message is its own frame, opened before the U16 type.
  framed.startMsg();
  framed.writeU16(static_cast<uint16_t>(type));
  return framed;
}

void SMsgWriterV4::endMsg(bool flush) {
  framed.endMsg(flush);
}

void SMsgWriterV4::writeFramebufferUpdateStart() {
  // The start marker is an empty message and is not flushed; the cursor rectangle follows it.
  startMsg(msgTypeFramebufferUpdateStart);
  endMsg(false);
  runCursorCallback();
}

void SMsgWriterV4::writeFramebufferUpdateEnd() {
  // The pending resize goes before the end marker, and the end marker flushes.
  writeDesktopSize();
  startMsg(msgTypeFramebufferUpdateEnd);
  endMsg(true);
  ++updates;
}

rdr::OutStream& SMsgWriterV4::startRect(const Rect& r, int encoding, bool relative) {
  rectStarted(r, encoding);
  framed.startMsg();
  // For example encoding 7 gives type 0x8007. Unlike V3, no S32 encoding follows the header.
  framed.writeU16(static_cast<uint16_t>((encoding & 0xffff) | 0x8000));
  writeRectHeader(framed, r, relative);
  return framed;
}

void SMsgWriterV4::endRect(bool flush) {
  framed.endMsg(flush);
  rectEnded();
}

}  // namespace rfb

// --- version 6 -------------------------------------------------------------------------------

namespace rfb {

void SMsgWriterV6::writeServerInit() {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::writeSetColourMapEntries(int, int, const ColourMap&) {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::writeFramebufferUpdateStart() {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::writeFramebufferUpdateEnd() {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::writeSingleRect(const Rect&, const PixelBuffer&, const PixelBuffer&) {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::writeCopyRect(const Rect&, Point) {
  PLAT_ASSERT_MSG(false, "unsupported");
}

void SMsgWriterV6::setCursorCallback(WriteSetCursorCallback* callback) {
  // No update carries the cursor here: it is written as soon as it changes.
  SMsgWriterV5::setCursorCallback(callback);
  // Only a non-null callback is run, which writes the cursor and clears the pending state.
  if (callback) runCursorCallback();
}

// The colour map and the client's cursor-encoding choice are ignored; the alpha form through the
// lossless encoder is always used.
void SMsgWriterV6::writeSetCursor(const Cursor& cursor, const ColourMap*) {
  const Rect& r = cursor.image.getRect();
  CursorWithAlpha alpha(PixelFormat::argb8888Native(), r);
  cursor.convertToAlpha(alpha);
  // Fetched before startMsg so that a missing encoder fails before a message is opened.
  Encoder* encoder = getEncoder(sconn->losslessEncoding);
  PLAT_ASSERT_MSG(encoder, "encoder");
  rdr::OutStream& out = startMsg(msgTypeCursor);
  // The image's coordinates are relative to the hotspot already.
  out.writeS32(r.x1);
  // The rectangle goes as two corners of S32 values, not as position and size.
  out.writeS32(r.y1);
  out.writeS32(r.x2);
  out.writeS32(r.y2);
  out.writeU32(static_cast<uint32_t>(sconn->losslessEncoding));
  encoder->encodeRect(alpha.image.getRect(), out, alpha.image, alpha.image);
  endMsg(true);
}

void SMsgWriterV6::writeSdp(rdr::OutStream& out, const char* sdp) {
  const size_t len = std::strlen(sdp);
  // Too long a string throws before its length is written.
  if (len > kMaxSdpLength) throw plat::Exception("String exceeds maximum length");
  out.writeU32(static_cast<uint32_t>(len));
  out.writeBytes(sdp, static_cast<int>(len));
}

void SMsgWriterV6::writeServerInitSdp(const char* sdp) {
  rdr::OutStream& out = startMsg(msgTypeServerInit);
  sconn->writeShortStringWire(out, sconn->name.c_str());
  out.writeU8(0);
  writeSdp(out, sdp);
  endMsg(true);
}

void SMsgWriterV6::writeReInit(bool offer, bool provisional, const char* sdp) {
  rdr::OutStream& out = startMsg(msgTypeReInit);
  out.writeU8(offer ? 1 : 0);
  // The provisional flag exists only in answers. An offer is U8 1 then the SDP; an answer is U8 0,
  // the flag, then the SDP.
  if (!offer) out.writeU8(provisional ? 1 : 0);
  writeSdp(out, sdp);
  endMsg(true);
}

}  // namespace rfb
