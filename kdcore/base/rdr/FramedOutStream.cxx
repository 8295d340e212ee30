/*
 * Writes framed messages in place in the underlying stream's buffer. startFrame reserves hdrSize
 * bytes and points ptr past them, writes fill the payload, and endFrame goes back to write the
 * header and commits header and payload with setptr. overrun and flush close the current frame and
 * open a new one, so a message becomes a run of frames whose last one endMsg marks.
 */
#include <rdr/FramedOutStream.h>

#include <algorithm>

namespace rdr {

FramedOutStream::FramedOutStream(OutStream* underlying, int maxFrame, int hdrSize)
    : maxFrame(maxFrame), hdrSize(hdrSize), underlying(underlying) {}

void FramedOutStream::setUnderlying(OutStream* out) {
  underlying = out;
  inMsg_ = inFrame = false;
  ptr = end = nullptr;
}

void FramedOutStream::startMsg() {
  if (inMsg_) throw FrameException("FramedOutStream::startMsg: already in msg");
  PLAT_ASSERT(underlying);
  firstFrame = true;
  inMsg_ = true;
  startFrame(1);
}

void FramedOutStream::startFrame(int minBytes) {
  PLAT_ASSERT(!inFrame);
  PLAT_ASSERT(minBytes <= maxFrame);
  // Room for the header and minBytes of payload in one contiguous stretch.
  if (underlying->getEnd() - underlying->getPtr() < minBytes + hdrSize)
    underlying->overrun(minBytes + hdrSize, 1);
  ptr = underlying->getPtr() + hdrSize;
  end = std::min(underlying->getEnd(), ptr + maxFrame);
  inFrame = true;
}

void FramedOutStream::endFrame(bool last) {
  if (!inFrame) throw FrameException("FramedOutStream::endFrame: not in frame");
  uint8_t* payloadEnd = ptr;
  int len = static_cast<int>(ptr - underlying->getPtr() - hdrSize);
  inFrame = false;
  // An empty frame is dropped unless it ends the message.
  if (!last && len == 0) {
    // The reserved header bytes are simply never committed.
    ptr = end = underlying->getPtr();
    return;
  }
  // writeFrameHeader writes at ptr, so ptr moves back over the reserved bytes. With hdrSize 2 and
  // underlying ptr p, a 10-byte payload at p+2 is committed by setptr(p+12).
  ptr = underlying->getPtr();
  if (end - ptr < hdrSize) throw FrameException("FramedOutStream::endFrame: no space for header");
  writeFrameHeader(len, last, firstFrame);
  PLAT_ASSERT(ptr == underlying->getPtr() + hdrSize);
  total = posAdd(total, len);
  underlying->setptr(payloadEnd);
  firstFrame = false;
  ptr = end = underlying->getPtr();
}

void FramedOutStream::endMsg(bool flush) {
  if (!inFrame) throw FrameException("FramedOutStream::endMsg: not in frame");
  endFrame(true);
  inMsg_ = false;
  if (flush) underlying->flush();
  ptr = end = underlying->getPtr();
}

int FramedOutStream::length() {
  if (inMsg_ && inFrame) return posAdd(total, ptr - underlying->getPtr() - hdrSize);
  return total;
}

void FramedOutStream::flush() {
  if (!inMsg_) {
    underlying->flush();
    return;
  }
  endFrame(false);
  underlying->flush();
  startFrame(1);
}

int FramedOutStream::overrun(int itemSize, int nItems) {
  endFrame(false);
  startFrame(itemSize);
  // How many whole items fit the new frame: itemSize 4, 10 items and 30 bytes of room give 7.
  return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
}

void FramedOutStream::writeBytes(const void* data, int len) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!inFrame || len <= maxFrame) return OutStream::writeBytes(p, len);
  endFrame(false);
  // Whole frames while more than one frame's worth is left: the last bytes stay in an open
  // frame, which endMsg closes as the message's last.
  while (len > maxFrame) {
    if (underlying->getEnd() - underlying->getPtr() < hdrSize) underlying->overrun(hdrSize, 1);
    ptr = underlying->getPtr();
    writeFrameHeader(maxFrame, false, firstFrame);
    underlying->setptr(ptr);
    firstFrame = false;
    underlying->writeBytes(p, maxFrame);
    total = posAdd(total, maxFrame);
    p += maxFrame;
    len -= maxFrame;
  }
  startFrame(1);
  OutStream::writeBytes(p, len);
}

int FramedOutStream::spaceLeft() {
  // The next frame's header takes part of the underlying room.
  return std::max(0, underlying->spaceLeft() - hdrSize);
}

void OutStreamV4::writeFrameHeader(int len, bool last, bool) {
  // A last frame of 100 bytes gives 0x8064, stored high byte first.
  uint16_t v = static_cast<uint16_t>(len | (last ? 0x8000 : 0));
  ptr[0] = static_cast<uint8_t>(v >> 8);
  ptr[1] = static_cast<uint8_t>(v);
  ptr += 2;
}

}  // namespace rdr
