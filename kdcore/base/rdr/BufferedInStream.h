// Input buffered from a source that delivers bytes in chunks of its own size (files, sockets,
// pipes): the concrete class only reads up to n bytes into the buffer (readData). The bytes from
// the checkpoint on are kept for rewinding; earlier ones are compacted away at the next refill.

#pragma once

#include <rdr/InStream.h>

namespace rdr {

class BufferedInStream : public InStream {
 public:
  // bufSize negative: 16800 bytes; 0: no buffer at all.
  explicit BufferedInStream(int bufSize = -1);
  BufferedInStream(BufferedInStream&& other) noexcept;
  ~BufferedInStream() override;

  int pos() override { return posAdd(offset, ptr - start); }

  // U32 count of the buffered unread bytes, then the bytes.
  void saveUnread(OutStream& out);
  // Reads what saveUnread wrote and appends it behind the buffered bytes.
  void restoreUnread(InStream& in);

  // A secure buffer is wiped before it is freed; a traced stream dumps every chunk it reads.
  void setSecure(bool on) { secure = on; }
  void setTrace(bool on) { trace = on; }

 protected:
  bool overrun(int nBytes) override;
  // Reads up to maxLen bytes into buf; 0 means would block.
  virtual int readData(uint8_t* buf, int maxLen) = 0;

  int offset = 0;
  int bufSize;
  uint8_t* start = nullptr;
  bool secure = false;
  bool trace = false;

 private:
  void freeBuffer();
};

// A buffered input whose source can be switched to non-blocking reads: readData then returns 0
// instead of waiting, and the stream becomes rewindable so that an incomplete unit is re-read.
class BufferedNonBlockableInStream : public BufferedInStream {
 public:
  using BufferedInStream::BufferedInStream;

  virtual void setNonBlocking(bool nb);

 protected:
  int timeoutMs = -1;
  bool nonBlocking = false;
};

// Writes a chunk to standard error as a hex dump with the direction marker (" <-- ", " --> ").
void traceDump(const char* marker, const uint8_t* data, int len);

}  // namespace rdr
