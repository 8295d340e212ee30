// The contents of the server's messages: server initialisation, colour map, bell, clipboard,
// desktop name, copy rectangles, encoded rectangles of an update and the desktop-size change.
// The writer keeps one encoder per encoding number for its connection (so their compression
// state lasts), lends them scratch memory, counts what each encoding produced and logs those
// figures when it goes. The version classes add the framing:
//   SMsgWriterV3: one-byte types; an update's header announces its rectangle count, computed in
//     advance where it can be, else the update is buffered and counted at its end; rectangles
//     are cut into tiles of at most MaxRectV3.
//   SMsgWriterV4 (and V5): framed messages with 16-bit types, each rectangle a message of its
//     own whose type is the encoding's low 16 bits with bit 15 set, the update between type 4
//     and type 5.

#pragma once

#include <rfb/Connection.h>
#include <rfb/Encoder.h>
#include <rfb/MsgWriter.h>

#include <rdr/FramedOutStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rfb {

class ColourMap;
class Cursor;
class PixelBuffer;
class SConnection;
class SMsgWriter;
struct UpdateInfo;

// Writes the pending cursor shape when an update starts (the server connection's).
class WriteSetCursorCallback {
 public:
  virtual void writeSetCursor(SMsgWriter& writer) = 0;

 protected:
  virtual ~WriteSetCursorCallback() = default;
};

class SMsgWriter : public MsgWriter, public EncoderCallback {
 public:
  static constexpr int kImageBufLimit = 16384;

  SMsgWriter(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriter() override;

  virtual void writeServerInit();
  virtual void writeSetColourMapEntries(int first, int count, const ColourMap& cm);
  virtual void writeBell();
  virtual void writeServerCutText(WireText text);
  virtual void writeDesktopName();
  // Set: a cursor shape waits to be written at the start of the next update.
  virtual void setCursorCallback(WriteSetCursorCallback* callback) { cursorCallback = callback; }
  // The cursor shape, while a cursor callback is set: with alpha (the client's alpha
  // pseudo-encoding, pixels through its preferred lossless encoding) when the client chose one
  // and the cursor has alpha or the client lacks the mask form; else pixels and a 1-bit mask.
  virtual void writeSetCursor(const Cursor& cursor, const ColourMap* cm);
  virtual bool needsUpdate() { return cursorCallback || desktopSizePending; }
  virtual void alignUpdateRegion(Region& region, Point gridOrigin);
  virtual void writeFramebufferUpdateStart() = 0;
  virtual void writeFramebufferUpdateStartFor(const UpdateInfo& update, bool renderedCursor);
  virtual void writeFramebufferUpdateEnd() = 0;
  // Copies first, in an order that keeps overlapping copies right, then the changed region
  // through the current encoder; changedOut receives the changed region.
  virtual bool writeUpdateRects(const UpdateInfo& update, const PixelBuffer& translated,
                                const PixelBuffer& source, Region& changedOut);
  virtual void writeSingleRect(const Rect& r, const PixelBuffer& translated,
                               const PixelBuffer& source);
  virtual void writeCopyRect(const Rect& r, Point delta);

  // The encoder of a number, created on first use; null when the registry lacks it.
  Encoder* getEncoder(int number);
  void runCursorCallback();
  // The pending desktop-size rectangle, if any.
  void writeDesktopSize();
  void setDesktopSizePending() { desktopSizePending = true; }
  // Where something else carries the size (version 6's video).
  void clearDesktopSizePending() { desktopSizePending = false; }

  // EncoderCallback; the version classes write the rectangle headers.
  uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* count) override;
  int getOutLength() override;
  int getProtocolMajor() override;

  uint64_t updatesWritten() const { return updates; }

 protected:
  struct EncodingStats {
    uint64_t bytes = 0;
    uint64_t rects = 0;
    uint64_t pixels = 0;
  };

  // Records the statistics of a rectangle's start; the version class writes the header.
  void rectStarted(const Rect& r, int encoding);
  void rectEnded();
  // The header's x, y, width and height, relative to the connection's origin when asked.
  void writeRectHeader(rdr::OutStream& out, const Rect& r, bool relative);
  Encoder& currentEncoder();
  void logStatistics();

  SConnection* sconn;
  std::vector<uint8_t> imageBuf;
  std::map<int, std::unique_ptr<Encoder>> encoders;
  int rectEncoding = 0;
  int rectStartLength = 0;
  uint64_t rawBytesEquivalent = 0;
  std::map<int, EncodingStats> stats;
  uint64_t updates = 0;
  WriteSetCursorCallback* cursorCallback = nullptr;
  bool desktopSizePending = false;
};

class SMsgWriterV3 : public SMsgWriter {
 public:
  SMsgWriterV3(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriterV3() override;

  // Version 3 has no extensions on the wire: announcements, closes and syncs are not written
  // and extension payloads are dropped.
  void writeEnableExtension(const char* name, bool enabled) override {}
  rdr::OutStream& startExtensionMsg(const char* name) override;
  int extensionMsgSpace(const char* name) override { return 0; }
  void writeClose(const ConnClose& reason) override {}
  void writeSync(uint32_t id, bool response) override {}
  rdr::OutStream& startMsg(int type) override;
  void endMsg(bool flush) override;

  void writeFramebufferUpdateStart() override;
  void writeFramebufferUpdateStartFor(const UpdateInfo& update, bool renderedCursor) override;
  void writeFramebufferUpdateEnd() override;

  void writeEmptyRect() override;
  rdr::OutStream& startRect(const Rect& r, int encoding, bool relative) override;
  void endRect(bool flush) override;
  // The region's rectangles cut into tiles of at most the maximum rectangle size.
  std::span<const RgnRect> getRects(const Region& region) override;

  // Points the writer at the connection's (new) output stream.
  void setOutStream(rdr::OutStream* out);
  Point maxRectSize() const { return maxRect; }

 private:
  rdr::OutStream* realOS;
  std::unique_ptr<rdr::MemOutStream> updateBuffer;
  std::unique_ptr<rdr::OutStream> discard;
  int nRectsInUpdate = 0;
  int nRectsInHeader = 0;
  Point maxRect;
  std::vector<RgnRect> tiles;
};

class SMsgWriterV4 : public SMsgWriter {
 public:
  SMsgWriterV4(SConnection* conn, rdr::OutStream* os);

  rdr::OutStream& startMsg(int type) override;
  void endMsg(bool flush) override;

  void writeFramebufferUpdateStart() override;
  void writeFramebufferUpdateEnd() override;

  rdr::OutStream& startRect(const Rect& r, int encoding, bool relative) override;
  void endRect(bool flush) override;

  // Re-attaches the framed stream to the connection's (new) output stream.
  void setUnderlying(rdr::OutStream* out) { framed.setUnderlying(out); }

 private:
  rdr::OutStreamV4 framed;
};

class SMsgWriterV5 : public SMsgWriterV4 {
 public:
  using SMsgWriterV4::SMsgWriterV4;
};

// Version 6 sends the screen as RTP video: the initialisation carries an SDP answer instead of
// the pixel format, media is renegotiated with re-initialisation messages, and the cursor shape
// goes out at once in a message of its own. Framebuffer updates and colour maps are never
// written (assertion failures).
class SMsgWriterV6 : public SMsgWriterV5 {
 public:
  static constexpr int msgTypeReInit = 25;
  static constexpr int msgTypeCursor = 26;
  static constexpr unsigned kMaxSdpLength = 10240;

  using SMsgWriterV5::SMsgWriterV5;

  void writeServerInit() override;
  void writeSetColourMapEntries(int first, int count, const ColourMap& cm) override;
  void writeFramebufferUpdateStart() override;
  void writeFramebufferUpdateEnd() override;
  void writeSingleRect(const Rect& r, const PixelBuffer& translated,
                       const PixelBuffer& source) override;
  void writeCopyRect(const Rect& r, Point delta) override;
  void alignUpdateRegion(Region& region, Point gridOrigin) override {}
  void setCursorCallback(WriteSetCursorCallback* callback) override;
  // Rectangle relative to the hotspot, the pixels' encoding, then the alpha pixels through it.
  void writeSetCursor(const Cursor& cursor, const ColourMap* cm) override;

  // Desktop name, U8 0, then the SDP answer.
  void writeServerInitSdp(const char* sdp);
  // An offer, or an answer (provisional or final).
  void writeReInit(bool offer, bool provisional, const char* sdp);

 private:
  void writeSdp(rdr::OutStream& out, const char* sdp);
};

}  // namespace rfb
