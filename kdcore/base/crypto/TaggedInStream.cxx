/*
 * Turns records read from in into plain bytes. overrun reads a 2-byte length, copies body bytes
 * into pendingBuf for the subclass's processData, then reads the tag; only a tag that checkTag
 * accepts moves the processed bytes into the readable range. A failed tag stops the stream until
 * resume either releases the processed bytes or installs an error that every later overrun throws.
 * compact keeps the kept, unread and processed bytes at the front of buf, adding the dropped
 * distance to offset so pos() does not change. serializeOut and serializeIn carry this whole state
 * to another object, validated before use.
 */
#include <crypto/TaggedInStream.h>

#include <rdr/BigEndian.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>

#include <algorithm>
#include <cstring>

namespace crypto {

namespace {
constexpr int kMaxRecord = 65535;
}  // namespace

TaggedInStream::TaggedInStream(rdr::InStream* in, int tagLen, int bufSize, Callback* callback)
    : bufSize(bufSize ? bufSize : kDefaultBufSize), in(in), callback(callback), tagLen(tagLen) {
  PLAT_ASSERT(tagLen <= MAX_TAG_LEN);
  PLAT_ASSERT(this->bufSize > 0 && this->bufSize <= kMaxBufSize);
  // Both buffers get the same size: pendingBuf takes the current body as received and buf holds
  // kept, unread and processed bytes.
  buf.resize(this->bufSize);
  pendingBuf.resize(this->bufSize);
  ptr = end = checkpointPtr = buf.buf;
  in->setCheckpoint();
}

TaggedInStream::~TaggedInStream() = default;

void TaggedInStream::resume(const char* error) {
  stopped = false;
  if (error) {
    // An equal text is not assigned again; the next overrun throws it.
    if (!(pendingError == error)) pendingError = error;
  } else {
    // Releasing the processed bytes here has the same effect as an authentic tag in overrun.
    end += processedLen;
    processedLen = pendingLen = 0;
  }
  Callback* cb = callback;
  PLAT_ASSERT(cb);
  cb->streamResumed(this);
}

void TaggedInStream::compact() {
  // Example: checkpointPtr at buf+100 and end + processedLen at buf+300 move 200 bytes to the
  // front, and offset grows by 100 while ptr, end and checkpointPtr drop by 100. pendingBuf is not
  // moved.
  ptrdiff_t dist = checkpointPtr - buf.buf;
  if (dist == 0) return;
  memmove(buf.buf, checkpointPtr, (end + processedLen) - checkpointPtr);
  offset += static_cast<uint32_t>(dist);
  ptr -= dist;
  end -= dist;
  checkpointPtr -= dist;
}

bool TaggedInStream::overrun(int nBytes) {
  // A stopped stream yields nothing until resume, even when in has data.
  if (stopped) return false;
  if (!pendingError.isNull()) throw plat::Exception(pendingError.c_str());
  // Compacting first gives the body loop the most room after end.
  compact();
  while (end - ptr < nBytes && !stopped) {
    if (!inMsg) {
      // When in holds no byte and check(false, 1) finds none, overrun returns false and the record
      // is started on a later call.
      if (in->nUnread() == 0 && !in->check(false, 1)) return false;
      uint8_t header[2];
      in->readBytes(header, 2);
      remaining = rdr::loadU16(header);
      // The length bytes reach the subclass before any body byte.
      startRecord(header, 2);
      inMsg = true;
      in->setCheckpoint();
    } else if (remaining > 0) {
      // Body bytes are decrypted to end + processedLen, and the bytes already pending may be
      // decrypted with the new ones, so the free space is counted after end + pendingLen.
      int used = static_cast<int>(end - buf.buf) + pendingLen;
      // Example: bufSize 16800, remaining 20000, pendingLen 0 and end at buf: room is 16800, and
      // once pendingLen reaches 16800 room becomes 0.
      int room = std::min({remaining, bufSize - pendingLen, bufSize - used});
      // With unread bytes waiting, overrun returns so the reader can take them; with none, this
      // body can never fit and overrun throws.
      if (room <= 0) {
        if (end > ptr) return true;
        throw plat::ExceptionFmt("TaggedInStream: message too large");
      }
      if (in->nUnread() == 0 && !in->check(false, 1)) return false;
      // Only bytes already in in are taken, so a body may arrive over several calls in pieces.
      int n = std::min(room, in->nUnread());
      uint8_t* p = pendingBuf.buf + pendingLen;
      memcpy(p, in->getPtr(), n);
      in->setptr(in->getPtr() + n);
      remaining -= n;
      pendingLen += n;
      processData(p, n);
      in->setCheckpoint();
    } else {
      uint8_t tag[MAX_TAG_LEN];
      in->readBytes(tag, tagLen);
      bool authentic = checkTag(tag);
      // A bad tag ends the loop and leaves the processed bytes unreadable until resume.
      stopped = !authentic;
      in->setCheckpoint();
      inMsg = false;
      if (authentic) {
        end += processedLen;
        processedLen = pendingLen = 0;
      }
    }
  }
  return end - ptr >= nBytes;
}

void TaggedInStream::serializePtrOut(rdr::OutStream& os, const uint8_t* p) {
  // An offset equal to bufSize is allowed, since end can sit at the very end of buf.
  ptrdiff_t off = p - buf.buf;
  if (off < 0 || off > bufSize)
    throw plat::Exception("TaggedInStream::serializePtrOut: ptr exceeds bufSize");
  os.writeU32(static_cast<uint32_t>(off));
}

int TaggedInStream::serializePtrIn(rdr::InStream& is) {
  // The same bound applies to the processed and pending counts read through this helper.
  uint32_t off = is.readU32();
  if (off > static_cast<uint32_t>(bufSize))
    throw plat::Exception("TaggedInStream::serializePtrIn: ptr exceeds bufSize");
  return static_cast<int>(off);
}

void TaggedInStream::serializeOut(rdr::OutStream& os) {
  os.writeU32(static_cast<uint32_t>(bufSize));
  os.writeU32(offset);
  os.writeU32(static_cast<uint32_t>(remaining));
  os.writeU32(static_cast<uint32_t>(checkpointPos));
  os.writeU8(rewindable ? 1 : 0);
  os.writeU8(inMsg ? 1 : 0);
  serializePtrOut(os, checkpointPtr);
  serializePtrOut(os, ptr);
  serializePtrOut(os, end);
  os.writeU32(static_cast<uint32_t>(processedLen));
  os.writeU32(static_cast<uint32_t>(pendingLen));
  // From checkpointPtr through end + processedLen: kept, unread and processed but unauthenticated
  // bytes, in that order.
  os.writeBytes(checkpointPtr, static_cast<int>(end + processedLen - checkpointPtr));
  os.writeBytes(pendingBuf.buf, pendingLen);
}

void TaggedInStream::serializeIn(rdr::InStream& is) {
  uint32_t newBufSize = is.readU32();
  if (newBufSize == 0 || newBufSize > static_cast<uint32_t>(kMaxBufSize))
    throw plat::Exception("TaggedInStream: bad bufSize");
  uint32_t newOffset = is.readU32();
  uint32_t newRemaining = is.readU32();
  int newCheckpointPos = static_cast<int>(is.readU32());
  uint8_t newRewindable = is.readU8();
  uint8_t newInMsg = is.readU8();
  // The offsets are checked against the new size.
  int oldBufSize = bufSize;
  bufSize = static_cast<int>(newBufSize);
  int checkpointOff, ptrOff, endOff, processed, pending;
  try {
    checkpointOff = serializePtrIn(is);
    ptrOff = serializePtrIn(is);
    endOff = serializePtrIn(is);
    processed = serializePtrIn(is);
    pending = serializePtrIn(is);
  } catch (...) {
    bufSize = oldBufSize;
    throw;
  }
  bufSize = oldBufSize;
  // Everything that locates bytes in the buffers must hold before any of it is used:
  // 0 <= checkpoint <= ptr <= end <= end + processed <= size, processed <= pending, the pending
  // body and the bytes before it fit, and the record lengths fit the 16-bit length field.
  bool valid = newRewindable <= 1 && newInMsg <= 1 && checkpointOff <= ptrOff && ptrOff <= endOff &&
               int64_t(endOff) + processed <= newBufSize && processed <= pending &&
               int64_t(endOff) + pending <= newBufSize && newRemaining <= kMaxRecord &&
               int64_t(newRemaining) + pending <= kMaxRecord &&
               (newInMsg || (newRemaining == 0 && processed == 0 && pending == 0)) &&
               consistentProgress(static_cast<int>(newRemaining), processed, pending);
  // Failing here also leaves the object unchanged; the buffers are resized only after this check.
  if (!valid) throw plat::Exception("TaggedInStream::serializeIn: inconsistent state");

  buf.resize(static_cast<int>(newBufSize));
  pendingBuf.resize(static_cast<int>(newBufSize));
  bufSize = static_cast<int>(newBufSize);
  // Until the bytes are in, the stream holds nothing readable.
  ptr = end = checkpointPtr = buf.buf;
  processedLen = pendingLen = remaining = 0;
  inMsg = false;
  // Bytes return to the offsets they had: checkpointOff 10, endOff 50 and processed 20 read 60
  // bytes into buf+10 through buf+70.
  is.readBytes(buf.buf + checkpointOff, endOff + processed - checkpointOff);
  is.readBytes(pendingBuf.buf, pending);

  offset = newOffset;
  remaining = static_cast<int>(newRemaining);
  checkpointPos = newCheckpointPos;
  rewindable = newRewindable != 0;
  inMsg = newInMsg != 0;
  checkpointPtr = buf.buf + checkpointOff;
  ptr = buf.buf + ptrOff;
  end = buf.buf + endOff;
  processedLen = processed;
  pendingLen = pending;
  // A transferred state is never stopped and carries no error, whatever the sending object's were.
  stopped = false;
  pendingError = plat::String();
}

}  // namespace crypto
