// Reads the messages of a FramedOutStream. It owns no buffer: inside a message its ptr is the
// underlying stream's ptr and its end stops at the current frame, so reads go straight to the
// underlying buffer and never run past a frame. Its checkpoint is also the underlying stream's,
// so a would-block anywhere below brings both back to the same point.

#pragma once

#include <rdr/InStream.h>

namespace rdr {

class OutStream;

class FramedInStream : public InStream {
 public:
  explicit FramedInStream(InStream* underlying);

  void setUnderlying(InStream* underlying);
  InStream* getUnderlying() const { return underlying; }

  // Begins reading the next message: false (wait false) when its first header has not arrived.
  bool startMsg(bool wait);
  // Leaves the message; throws when it has unread bytes.
  void endMsg();
  void skipMsg();
  void copyMsgTo(OutStream& out);
  bool inMsg() const { return inMsg_; }

  // Position within the current message.
  int pos() override;
  void setCheckpoint() override;
  void rewind() override;
  // True when the message has no more bytes.
  bool atEnd() override;

 protected:
  bool overrun(int nBytes) override;
  virtual void readFrameHeader(int* len, bool* last, bool first) = 0;

  bool inMsg_ = false;
  bool lastFrame = false;
  bool savedLastFrame = false;
  int frameSize = 0;
  int savedFrameSize = 0;
  int total = 0;
  int savedTotal = 0;
  InStream* underlying;

 private:
  void syncDown();
  void syncUp();
  bool nextFrame(bool wait);
};

class InStreamV4 : public FramedInStream {
 public:
  explicit InStreamV4(InStream* underlying = nullptr) : FramedInStream(underlying) {}

 protected:
  void readFrameHeader(int* len, bool* last, bool first) override;
};

}  // namespace rdr
