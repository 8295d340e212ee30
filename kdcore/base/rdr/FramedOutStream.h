// Messages cut into frames over another stream, each frame behind a small header that gives its
// length and whether it ends the message, so a reader always knows where a message ends. The
// framed stream owns no buffer: a frame is written in place in the underlying buffer, behind
// bytes reserved for its header, and committed when it is closed.

#pragma once

#include <rdr/OutStream.h>

namespace rdr {

class FramedOutStream : public OutStream {
 public:
  FramedOutStream(OutStream* underlying, int maxFrame, int hdrSize);

  // Attaches another underlying stream; no message, no frame.
  void setUnderlying(OutStream* underlying);
  OutStream* getUnderlying() const { return underlying; }

  void startMsg();
  // Closes the open frame as the message's last; flushes the underlying stream when asked.
  void endMsg(bool flush = true);
  void endFrame(bool last);
  // Opens a frame with room for at least minBytes payload bytes.
  void startFrame(int minBytes);
  bool inMsg() const { return inMsg_; }

  int length() override;
  void flush() override;
  int overrun(int itemSize, int nItems) override;
  // A block of more than a frame closes the open frame and hands whole frames' payloads to the
  // underlying stream's writeBytes behind their headers, so a stream that sends large blocks
  // from the caller's memory copies none of it; the rest goes into a frame as usual.
  void writeBytes(const void* data, int len) override;
  int spaceLeft() override;
  OutStream* bottomStream() override { return underlying->bottomStream(); }
  bool shutdown() override { return underlying->shutdown(); }

 protected:
  // Writes hdrSize header bytes at ptr.
  virtual void writeFrameHeader(int len, bool last, bool first) = 0;

  int maxFrame;
  int hdrSize;
  bool inMsg_ = false;
  bool inFrame = false;
  bool firstFrame = false;
  int total = 0;
  OutStream* underlying;
};

// The two-byte header: bit 15 marks the last frame, bits 0-14 give the payload length. Writers
// put at most 32766 bytes in a frame.
class OutStreamV4 : public FramedOutStream {
 public:
  explicit OutStreamV4(OutStream* underlying = nullptr) : FramedOutStream(underlying, 32766, 2) {}

 protected:
  void writeFrameHeader(int len, bool last, bool first) override;
};

}  // namespace rdr
