// An input stream over one ring buffer that its owner fills with append. Reads would block while
// it is empty and end once the owner has declared the end; the bytes from the reader's checkpoint
// on stay until the checkpoint moves.

#pragma once

#include <rdr/InStream.h>

#include <memory>

namespace rdr {

class CircularInStream : public InStream {
 public:
  explicit CircularInStream(int size);

  // Throws OutStreamFull, appending nothing, when len exceeds the free space.
  void append(const void* data, int len);
  // From now on, running out of data is the end of the stream.
  void setEof() { eof = true; }

  int pos() override { return posAdd(posBase, ptr - buffer.get()); }
  void setCheckpoint() override;
  void rewind() override;

 protected:
  bool overrun(int nBytes) override;

 private:
  int size;
  int posBase = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint8_t* writePtr;
  bool eof = false;
  bool readWrapped = false;   // the reader passed the ring's end since the checkpoint
  bool writeWrapped = false;  // the data runs on from the ring's start to writePtr
};

}  // namespace rdr
