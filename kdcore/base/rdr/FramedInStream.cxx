#include <rdr/FramedInStream.h>

#include <rdr/OutStream.h>

#include <algorithm>

namespace rdr {

FramedInStream::FramedInStream(InStream* underlying) : underlying(underlying) {}

void FramedInStream::setUnderlying(InStream* in) {
  underlying = in;
  inMsg_ = false;
  lastFrame = false;
  frameSize = total = 0;
  ptr = end = checkpointPtr = nullptr;
}

// Moves the underlying ptr to ours, counting the consumed bytes out of the frame.
void FramedInStream::syncDown() {
  if (!inMsg_) return;
  ptrdiff_t consumed = ptr - underlying->getPtr();
  if (consumed == 0) return;
  underlying->setptr(ptr);
  frameSize -= static_cast<int>(consumed);
  PLAT_ASSERT(frameSize >= 0);
  total = posAdd(total, consumed);
}

// Takes our view of the underlying buffer: up to its end, at most to the end of the frame.
void FramedInStream::syncUp() {
  if (!inMsg_) {
    ptr = end = nullptr;
    return;
  }
  ptr = underlying->getPtr();
  end = underlying->getEnd();
  if (end - ptr > frameSize) end = ptr + frameSize;
  PLAT_ASSERT(end >= ptr);
}

bool FramedInStream::startMsg(bool wait) {
  if (inMsg_) return true;
  PLAT_ASSERT(underlying);
  if (!wait && underlying->nUnread() == 0 && !underlying->check(false, 1)) return false;
  try {
    readFrameHeader(&frameSize, &lastFrame, true);
  } catch (BlockException&) {
    if (wait) throw;
    return false;
  }
  inMsg_ = true;
  total = 0;
  syncUp();
  setCheckpoint();
  return true;
}

// Skips exhausted frames (empty intermediate ones included) until a frame with data or the last
// frame is current; false when a header is not there yet.
bool FramedInStream::nextFrame(bool wait) {
  syncDown();
  while (frameSize == 0 && !lastFrame) {
    if (underlying->nUnread() == 0 && !underlying->check(wait, 1)) {
      syncUp();
      return false;
    }
    readFrameHeader(&frameSize, &lastFrame, false);
  }
  syncUp();
  return true;
}

bool FramedInStream::overrun(int nBytes) {
  PLAT_ASSERT(inMsg_);
  try {
    syncDown();
    if (frameSize >= nBytes) {
      bool ready = underlying->nUnread() >= nBytes || underlying->check(false, nBytes);
      syncUp();
      return ready;
    }
    if (underlying->nUnread() > 0 && frameSize > 0) {
      // The item spans a frame boundary: the reader copies it piecewise.
      syncUp();
      return true;
    }
    if (!nextFrame(false)) return false;
    if (frameSize == 0) throw EndOfMsg();
    bool ready = underlying->nUnread() > 0 || underlying->check(false, 1);
    syncUp();
    return ready;
  } catch (...) {
    syncUp();
    throw;
  }
}

bool FramedInStream::atEnd() {
  PLAT_ASSERT(inMsg_);
  try {
    nextFrame(true);
  } catch (BlockException&) {
    rewind();
    throw;
  } catch (...) {
    syncUp();
    throw;
  }
  return frameSize == 0;
}

void FramedInStream::setCheckpoint() {
  if (!inMsg_) return;
  syncDown();
  underlying->setCheckpoint();
  syncUp();
  checkpointPos = pos();
  checkpointPtr = ptr;
  savedLastFrame = lastFrame;
  savedFrameSize = frameSize;
  savedTotal = total;
}

void FramedInStream::rewind() {
  if (!inMsg_) return;
  underlying->rewind();
  lastFrame = savedLastFrame;
  frameSize = savedFrameSize;
  total = savedTotal;
  syncUp();
}

int FramedInStream::pos() {
  return inMsg_ ? posAdd(total, ptr - underlying->getPtr()) : total;
}

void FramedInStream::endMsg() {
  if (!atEnd()) throw FrameException("FramedInStream::endMsg: data left in msg");
  setCheckpoint();
  inMsg_ = false;
  ptr = end = nullptr;
}

void FramedInStream::skipMsg() {
  while (!atEnd()) {
    if (ptr == end) check(true, 1);
    ptr = end;
    setCheckpoint();
  }
}

void FramedInStream::copyMsgTo(OutStream& out) {
  while (!atEnd()) {
    if (ptr == end) check(true, 1);
    out.writeBytes(ptr, nUnread());
    ptr = end;
    setCheckpoint();
  }
}

void InStreamV4::readFrameHeader(int* len, bool* last, bool) {
  uint16_t v = underlying->readU16();
  *len = v & 0x7FFF;
  *last = (v >> 15) != 0;
}

}  // namespace rdr
