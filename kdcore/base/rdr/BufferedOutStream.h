// Output buffered towards a sink that takes bytes in chunks of its own size: the concrete class
// only writes up to n bytes out of the buffer (writeData). The buffer grows for a slow sink, so
// a writer waits only once maxBufSize bytes are pending; the buffer itself may reach twice that,
// which keeps the moving of pending bytes to its front linear in what is sent. A blocking writer
// can be told to wait earlier (setBlockingBufSize); its large blocks then go to the sink straight
// from its own memory, behind what is pending, instead of through the buffer.

#pragma once

#include <rdr/OutStream.h>

#include <functional>

namespace rdr {

// The default buffer limit of the buffered output streams ("MaxOutBufferSize").
int maxOutBufferSize();

class BufferedOutStream : public OutStream {
 public:
  // bufSize negative: 16384; maxBufSize negative: maxOutBufferSize().
  explicit BufferedOutStream(int bufSize = -1, int maxBufSize = -1);
  ~BufferedOutStream() override;

  int length() override { return posAdd(total, ptr - start); }
  int bytesPending() override { return static_cast<int>(ptr - flushPtr); }
  // What may still be buffered before the buffer is at its maximum.
  int spaceLeft() override;
  void flush() override { flushBuffer(blocking); }
  int overrun(int itemSize, int nItems) override;
  void writeBytes(const void* data, int len) override;
  void setThrowErrors(bool on) override { throwErrors = on; }
  // Lets up to about bytes collect before any go out, so that many small messages written in a
  // row leave in few sends; flush still sends everything, and 0 ends the hold.
  void holdOutput(int bytes);
  bool outputHeld() const { return holdBytes > 0; }

  // Hands the pending bytes to writeData; false when the sink would not take them all. What
  // the sink's owner calls when the sink has room: the write position does not move.
  bool writePending(bool wait);
  // writePending, and an empty buffer again when everything went. Moves the write position, so
  // it is for the stream's writer only: a stream above may point into the buffer.
  bool flushBuffer(bool wait);

  void setTrace(bool on) { trace = on; }
  // While blocking, the buffer grows only up to size (at least what one item needs); then the
  // writer waits for the sink. A smaller buffer that the sink empties costs fewer fresh pages.
  // Blocks of kDirectWriteMin bytes or more skip the buffer from then on.
  void setBlockingBufSize(int size) { blockingBufSize = size; }

  // Blocks from this size on skip the buffer of a blocking stream with a blocking size.
  static constexpr int kDirectWriteMin = 16384;

 protected:
  // Writes up to len bytes; 0 means would block.
  virtual int writeData(const uint8_t* data, int len, bool wait) = 0;
  // Writes up to firstLen + secondLen bytes of the two blocks, in that order; 0 means would
  // block. By default one block at a time; a sink that gathers takes both in one call.
  virtual int writeData2(const uint8_t* first, int firstLen, const uint8_t* second, int secondLen,
                         bool wait);

  int bufSize;
  int maxBufSize;
  int blockingBufSize = INT_MAX;
  int holdBytes = 0;
  int total = 0;
  int timeoutMs = 30000;
  uint8_t* start = nullptr;
  uint8_t* flushPtr = nullptr;
  bool blocking = true;
  bool throwErrors = true;
  bool trace = false;

 private:
  void setEnd(int minItem = 0);
  void moveToFront();
};

// A buffer that never grows: writers wait for the sink instead of being refused.
class BufferedNBOutStream : public BufferedOutStream {
 public:
  explicit BufferedNBOutStream(int bufSize = -1);
  int spaceLeft() override { return INT_MAX; }
};

// Writes what the sink takes now and leaves the rest pending while lazy.
class BufferedLazyOutStream : public BufferedOutStream {
 public:
  using BufferedOutStream::BufferedOutStream;
  // Switching lazy off writes everything out before it returns.
  virtual bool setLazy(bool lazy);
};

// Counts and discards: after writing, length() is what a writer would produce.
class NullOutStream : public BufferedNBOutStream {
 public:
  NullOutStream() : BufferedNBOutStream(1024) {}
  void writeBytes(const void* data, int len) override;

 protected:
  int writeData(const uint8_t* data, int len, bool wait) override { return len; }
};

// Holds the buffered stream at the bottom of a writer's stream for one write turn, so that the
// turn's messages collect and leave together in few sends. A stream that an outer turn holds
// already, or one that is not buffered, is left as it is. A turn over a stream that is not
// buffered ends with a flush all the same (nested or not), as such a stream may keep what was
// written until it is flushed (an SCTP association's staging). The writer's stream is asked for
// again when the hold ends: the stream the turn began on may have been replaced or gone meanwhile.
class OutputHold {
 public:
  using TopFn = std::function<OutStream*()>;
  // What a turn's output may collect before part of it is sent: few sends, and few cache
  // misses on the way to the system.
  static constexpr int kTurnBytes = 262144;

  // betweenMessages: no writer above is in the middle of a message, so what waits may go first.
  OutputHold(TopFn top, bool betweenMessages, int bytes = kTurnBytes);
  ~OutputHold() { release(); }
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;

  // Ends the hold without sending; true unless an outer turn holds the stream or the writer's
  // stream has changed: the writer then flushes through its own stream (framing and security
  // layers above included).
  bool release();

 private:
  TopFn top;
  // The bottom stream this turn flushes at its end; held when it is buffered.
  OutStream* turnStream = nullptr;
  BufferedOutStream* held = nullptr;
};

}  // namespace rdr
