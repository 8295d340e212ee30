// An in-memory pipe: one party writes with the ordinary writers, the other reads with the
// restartable readers, over a chain of fixed-size buffers that are recycled rather than freed.
// Writer and reader run on the owner's thread; the callback tells the owner when data became
// readable, when the writer may continue and when the writer closed. The whole state can be saved
// and restored in another process, so a connection with data in flight can be handed over.

#pragma once

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/Serializable.h>

#include <plat/CircularVector.h>
#include <plat/SharedPtr.h>

namespace rdr {

class MemIoStream : public InStream, public OutStream, public Serializable {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The writer flushed with data unread, the stream was closed, or an error was stored; also
    // when the writer finds the stream full, so that the reader may drain it and let the
    // writer continue.
    virtual void dataAvailable(MemIoStream* stream) = 0;
    // The writer may write again.
    virtual void flushed(MemIoStream* stream) {}
    // Bytes the owner still holds below the stream.
    virtual int bytesPending(MemIoStream* stream) { return 0; }
    // The writer shut the stream down; the result is that of shutdown.
    virtual bool writeClosed(MemIoStream* stream) { return true; }
  };

  // maxSize negative: unlimited; bufSize negative: 2048.
  explicit MemIoStream(Callback* callback = nullptr, int maxSize = -1, int bufSize = -1);
  ~MemIoStream() override;

  void setCallback(Callback* cb) { callback = cb; }
  void setMaxSize(int maxSize);
  // Raised to the reader, as a copy, once the data is used up.
  void setError(const plat::Exception& e);
  // The stored error, else the end of the stream.
  [[noreturn]] void throwEnd() override;

  // Reader side.
  int pos() override;
  void setCheckpoint() override;
  void rewind() override;

  // Writer side.
  int length() override;
  int spaceLeft() override;
  int bytesPending() override;
  int overrun(int itemSize, int nItems) override;
  // Publishes the written bytes to the reader.
  void flush() override;
  bool shutdown() override;

  void notifyDataAvailable();
  bool isReadable();
  bool isClosed() const { return closed; }

  // The saved state records each buffer's filled length, so a restored stream continues exactly
  // where the old one stopped. serializeIn applies to a fresh stream of the same bufSize.
  void serializeOut(OutStream& out) override;
  void serializeIn(InStream& in) override;

 protected:
  bool overrun(int nBytes) override;

 private:
  struct Buf {
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;  // where the writer stopped, or start + bufSize
  };

  static int computeMaxBufs(int maxSize, int bufSize);
  Buf newBuf();
  void recomputeEnd();
  // Bytes from the checkpoint (in buffer 0) to p in buffer idx.
  int64_t bytesFromCheckpoint(int idx, const uint8_t* p);
  void releaseReadBuffers();
  void publish();
  void freeBuffers();

  plat::CircularVector<Buf> bufs;
  Callback* callback;
  plat::SharedPtr<plat::Exception> error;
  int bufSize;
  int maxBufs;
  int isIdx = 0;
  int osIdx = 0;
  bool closed = false;
  bool writerRefused = false;  // the writer hit maxBufs and waits for room
};

}  // namespace rdr
