/*
 * A ring buffer that append fills and InStream reads: the writer may go round to the ring's start
 * but never past the reader's checkpoint. overrun carries the reader round too, adding a lap to
 * posBase so pos keeps counting.
 */
#include <rdr/CircularInStream.h>

#include <algorithm>
#include <cstring>

namespace rdr {

CircularInStream::CircularInStream(int size) : size(size), buffer(new uint8_t[size]) {
  writePtr = buffer.get();
  ptr = end = checkpointPtr = buffer.get();
}

void CircularInStream::append(const void* data, int len) {
  const uint8_t* ringEnd = buffer.get() + size;
  // Free space runs from writePtr round to the checkpoint, and writeWrapped tells a full ring from
  // an empty one. Size 100, checkpoint 20, writer at 70 unwrapped: 30 + 20 = 50.
  ptrdiff_t space = checkpointPtr - writePtr + (writeWrapped ? 0 : size);
  if (len > space) throw OutStreamFull();
  auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const uint8_t* limit = writeWrapped ? checkpointPtr : ringEnd;
    int n = static_cast<int>(std::min<ptrdiff_t>(limit - writePtr, len));
    memcpy(writePtr, p, n);
    writePtr += n;
    p += n;
    len -= n;
    if (!writeWrapped) {
      if (!readWrapped) end = writePtr;
      if (writePtr == ringEnd) {
        writePtr = buffer.get();
        writeWrapped = true;
      }
    }
  }
}

void CircularInStream::setCheckpoint() {
  // A wrapped reader's new checkpoint lies before writePtr, so the data from it no longer wraps.
  if (readWrapped) readWrapped = writeWrapped = false;
  InStream::setCheckpoint();
}

void CircularInStream::rewind() {
  if (readWrapped) posBase = posAdd(posBase, -size);
  ptr = checkpointPtr;
  readWrapped = false;
  end = writeWrapped ? buffer.get() + size : writePtr;
}

bool CircularInStream::overrun(int) {
  if (ptr != end) return true;
  const uint8_t* ringEnd = buffer.get() + size;
  if (ptr == ringEnd && !readWrapped && writeWrapped) {
    posBase = posAdd(posBase, size);
    ptr = buffer.get();
    readWrapped = true;
  }
  end = writeWrapped && !readWrapped ? ringEnd : writePtr;
  if (end > ptr) return true;
  if (eof) throw EndOfStream("Data buffer exhausted");
  return false;
}

}  // namespace rdr
