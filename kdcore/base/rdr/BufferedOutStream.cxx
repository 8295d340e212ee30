#include <rdr/BufferedOutStream.h>

#include <rdr/BufferedInStream.h>

#include <plat/BaseParameters.h>

#include <algorithm>
#include <cstring>
#include <utility>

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
  ptrdiff_t window = std::max(kWindow, minItem);
  // A held stream sends nothing before the hold is full, so its writers need not come back
  // sooner; a framing writer above then keeps a message in one frame instead of closing one at
  // every return.
  if (holdBytes > 0) window = std::max<ptrdiff_t>(window, holdBytes - (ptr - flushPtr));
  end = start + std::min<ptrdiff_t>(bufSize, used + window);
}

void BufferedOutStream::holdOutput(int bytes) {
  holdBytes = bytes;
  if (bytes <= 0) return;
  // The writers' room follows the hold at once, so that the next message stays in one frame;
  // nothing moves under a writer that is in the middle of one.
  uint8_t* before = end;
  setEnd();
  end = std::max(end, before);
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
  // A held stream sends only once the hold is full.
  const bool held = holdBytes > 0 && ptr - flushPtr + itemSize <= holdBytes;
  if (!held && writePending(false)) {
    total = posAdd(total, flushPtr - start);
    ptr = flushPtr = start;
  }
  // The most that may be pending with the item; the buffer may grow to twice that, so that
  // pending bytes move to the front only over at least as many sent ones: however slowly the
  // sink takes them, moving costs no more than sending.
  const int pendingLimit =
      blocking ? std::max(itemSize, std::min(maxBufSize, blockingBufSize)) : maxBufSize;
  const int sizeLimit = static_cast<int>(std::min<int64_t>(int64_t{pendingLimit} * 2, INT_MAX));
  for (;;) {
    const ptrdiff_t pending = ptr - flushPtr;
    if (start + bufSize - ptr >= itemSize) {
      setEnd(itemSize);
      return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
    }
    if (pending + itemSize <= pendingLimit) {
      if (flushPtr - start >= pending) {
        moveToFront();
        continue;
      }
      if (bufSize < sizeLimit) {
        int grown = static_cast<int>(std::min<int64_t>(
            sizeLimit, std::max<int64_t>(int64_t{bufSize} * 2, pending + itemSize)));
        auto* buf = new uint8_t[grown];
        memcpy(buf, flushPtr, pending);
        total = posAdd(total, flushPtr - start);
        delete[] start;
        start = flushPtr = buf;
        ptr = buf + pending;
        bufSize = grown;
        continue;
      }
    }
    int n = writeData(flushPtr, static_cast<int>(pending), true);
    if (n == 0) throw plat::Exception("BufferedOutStream overrun: unable to write");
    if (trace) traceDump(" --> ", flushPtr, n);
    flushPtr += n;
  }
}

int BufferedOutStream::writeData2(const uint8_t* first, int firstLen, const uint8_t* second,
                                  int secondLen, bool wait) {
  return firstLen > 0 ? writeData(first, firstLen, wait) : writeData(second, secondLen, wait);
}

void BufferedOutStream::writeBytes(const void* data, int len) {
  if (!blocking || blockingBufSize == INT_MAX || len < kDirectWriteMin || bufSize == 0)
    return OutStream::writeBytes(data, len);
  const auto* p = static_cast<const uint8_t*>(data);
  while (flushPtr < ptr || len > 0) {
    int pending = static_cast<int>(ptr - flushPtr);
    int n = writeData2(flushPtr, pending, p, len, true);
    if (n == 0) throw plat::Exception("BufferedOutStream: unable to write");
    int fromBuffer = std::min(n, pending);
    if (trace) {
      if (fromBuffer) traceDump(" --> ", flushPtr, fromBuffer);
      if (n > fromBuffer) traceDump(" --> ", p, n - fromBuffer);
    }
    flushPtr += fromBuffer;
    p += n - fromBuffer;
    len -= n - fromBuffer;
    total = posAdd(total, n - fromBuffer);
  }
  total = posAdd(total, ptr - start);
  ptr = flushPtr = start;
  setEnd();
}

BufferedNBOutStream::BufferedNBOutStream(int size)
    : BufferedOutStream(size < 0 ? 16384 : size, size < 0 ? 16384 : size) {}

bool BufferedLazyOutStream::setLazy(bool lazy) {
  blocking = !lazy;
  return writePending(blocking);
}

OutputHold::OutputHold(TopFn top_, bool betweenMessages, int bytes) : top(std::move(top_)) {
  OutStream* out = top();
  if (!out) return;
  OutStream* bottom = out->bottomStream();
  auto* buffered = dynamic_cast<BufferedOutStream*>(bottom);
  if (buffered && buffered->outputHeld()) return;
  turnStream = bottom;
  if (!buffered) return;
  buffered->holdOutput(bytes);
  // Sends nothing when nothing waits; a partial frame above must not move. Only sends: the
  // write position stays, as a stream above may point into this buffer.
  if (betweenMessages) {
    try {
      buffered->writePending(false);
    } catch (...) {
      buffered->holdOutput(0);
      turnStream = nullptr;
      throw;
    }
  }
  held = buffered;
}

bool OutputHold::release() {
  OutStream* was = std::exchange(turnStream, nullptr);
  BufferedOutStream* wasHeld = std::exchange(held, nullptr);
  if (!was) return false;
  OutStream* out = top();
  if (!out || out->bottomStream() != was) return false;
  if (wasHeld) wasHeld->holdOutput(0);
  return true;
}

void NullOutStream::writeBytes(const void*, int len) {
  total = posAdd(total, len);
}

}  // namespace rdr
