#include <rdr/BufferedOutStream.h>

#include <rdr/BufferedInStream.h>

#include <plat/BaseParameters.h>

#include <algorithm>
#include <cstring>

namespace rdr {

namespace {
constexpr int kDefaultBufSize = 16384;
// A writer comes back to overrun at least this often, which is where pending data goes out.
constexpr int kWindow = 16384;
}  // namespace

int maxOutBufferSize() {
  return plat::params::maxOutBufferSize.getValue();
}

BufferedOutStream::BufferedOutStream(int size, int maxSize)
    : bufSize(size < 0 ? kDefaultBufSize : size),
      maxBufSize(std::max(bufSize, maxSize < 0 ? maxOutBufferSize() : maxSize)) {
  if (bufSize > 0) start = new uint8_t[bufSize];
  ptr = flushPtr = start;
  setEnd();
}

BufferedOutStream::~BufferedOutStream() {
  delete[] start;
}

void BufferedOutStream::setEnd(int minItem) {
  ptrdiff_t used = ptr - start;
  end = start + std::min<ptrdiff_t>(bufSize, used + std::max(kWindow, minItem));
}

int BufferedOutStream::spaceLeft() {
  return static_cast<int>(std::clamp<int64_t>(flushPtr + maxBufSize - ptr, 0, INT_MAX));
}

bool BufferedOutStream::writePending(bool wait) {
  while (flushPtr < ptr) {
    int n = writeData(flushPtr, static_cast<int>(ptr - flushPtr), wait);
    if (n == 0) return false;
    if (trace) traceDump(" --> ", flushPtr, n);
    flushPtr += n;
  }
  return true;
}

bool BufferedOutStream::flushBuffer(bool wait) {
  if (!writePending(wait)) return false;
  total = posAdd(total, ptr - start);
  ptr = flushPtr = start;
  setEnd();
  return true;
}

void BufferedOutStream::moveToFront() {
  ptrdiff_t pending = ptr - flushPtr;
  total = posAdd(total, flushPtr - start);
  if (flushPtr != start) memmove(start, flushPtr, pending);
  flushPtr = start;
  ptr = start + pending;
}

int BufferedOutStream::overrun(int itemSize, int nItems) {
  if (bufSize == 0) throw OutStreamFull();
  if (maxBufSize < itemSize)
    throw plat::Exception("BufferedOutStream overrun: buffer size exceeded");
  if (writePending(false)) {
    total = posAdd(total, flushPtr - start);
    ptr = flushPtr = start;
  }
  for (;;) {
    if (bufSize - (ptr - flushPtr) >= itemSize) {
      moveToFront();
      setEnd(itemSize);
      return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
    }
    if (bufSize < maxBufSize) {
      int grown = static_cast<int>(std::min<int64_t>(maxBufSize, int64_t(bufSize) * 2));
      auto* buf = new uint8_t[grown];
      ptrdiff_t pending = ptr - flushPtr;
      memcpy(buf, flushPtr, pending);
      total = posAdd(total, flushPtr - start);
      delete[] start;
      start = flushPtr = buf;
      ptr = buf + pending;
      bufSize = grown;
      continue;
    }
    int n = writeData(flushPtr, static_cast<int>(ptr - flushPtr), true);
    if (n == 0) throw plat::Exception("BufferedOutStream overrun: unable to write");
    if (trace) traceDump(" --> ", flushPtr, n);
    flushPtr += n;
  }
}

BufferedNBOutStream::BufferedNBOutStream(int size)
    : BufferedOutStream(size < 0 ? 16384 : size, size < 0 ? 16384 : size) {}

bool BufferedLazyOutStream::setLazy(bool lazy) {
  blocking = !lazy;
  return writePending(blocking);
}

void NullOutStream::writeBytes(const void*, int len) {
  total = posAdd(total, len);
}

}  // namespace rdr
