/*
 * Inflates from an underlying InStream into this stream's own buffer. setUnderlying starts a new
 * input, reading a gzip header by hand when asked. overrun then moves the kept bytes down to the
 * checkpoint and calls inflateStep until enough bytes are there. Each step commits the compressed
 * bytes that inflate took. total is the stream position of the buffer's first byte.
 */
#include <rdr/ZlibInStream.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace rdr {

ZlibInStream::ZlibInStream(int size, bool gzip)
    : zs(new z_stream_s{}),
      bufSize(size > 0 ? size : 16800),
      start(new uint8_t[bufSize]),
      gzip(gzip) {
  // For gzip the header is parsed by hand, so inflate is set up for raw deflate data (negative
  // window bits).
  int r = gzip ? inflateInit2(zs.get(), -15) : inflateInit(zs.get());
  if (r != Z_OK) throw plat::Exception("ZlibInStream: inflateInit failed");
  ptr = end = checkpointPtr = start.get();
}

ZlibInStream::~ZlibInStream() {
  inflateEnd(zs.get());
}

void ZlibInStream::setUnderlying(InStream* in) {
  underlying = in;
  ptr = end = checkpointPtr = start.get();
  checkpointPos = pos();
  needInput = true;
  if (gzip) readGzipHeader();
  // The header is committed only after all of it was read: a BlockException partway through leaves
  // the source at its old checkpoint for the next call.
  underlying->setCheckpoint();
}

void ZlibInStream::readGzipHeader() {
  uint8_t id1 = underlying->readU8(), id2 = underlying->readU8(), cm = underlying->readU8();
  if (id1 != 0x1F || id2 != 0x8B || cm != 8) throw plat::Exception("Bad gzip header");
  uint8_t flags = underlying->readU8();
  underlying->skip(6);  // MTIME, XFL, OS
  if (flags & 4) {
    int xlen = underlying->readU8();
    xlen |= underlying->readU8() << 8;
    underlying->skip(xlen);
  }
  for (int bit : {8, 16}) {  // FNAME, FCOMMENT: zero-terminated
    if (flags & bit)
      while (underlying->readU8() != 0) {
      }
  }
  if (flags & 2) underlying->skip(2);  // FHCRC
}

bool ZlibInStream::overrun(int nBytes) {
  uint8_t* buf = start.get();
  // Example: with the checkpoint at 16000, end at 16800, ptr at 16790 and nBytes 20, the 800 kept
  // bytes move to the front. total grows by 16000, ptr becomes 790, and inflating goes on until
  // end reaches at least 810.
  if (checkpointPtr != buf) {
    ptrdiff_t gone = checkpointPtr - buf;
    memmove(buf, checkpointPtr, end - checkpointPtr);
    total = posAdd(total, gone);
    checkpointPtr -= gone;
    ptr -= gone;
    end -= gone;
  }
  if (!underlying) throw plat::Exception("ZlibInStream overrun: no underlying stream");
  // A request larger than the space after ptr is cut to that space.
  ptrdiff_t want = std::min<ptrdiff_t>(nBytes, buf + bufSize - ptr);
  while (end - ptr < want)
    if (!inflateStep()) return false;
  return true;
}

bool ZlibInStream::inflateStep() {
  // The deflate data has ended: the source may hold a trailer or nothing at all.
  if (streamEnded) throw ZlibEndOfStream();
  // Returns false (no progress) when the last step used up its input, the source has nothing
  // unread, and its check for one more byte fails.
  if (needInput && underlying->nUnread() == 0 && !underlying->check(false, 1)) return false;
  uint8_t* out = start.get() + (end - start.get());
  zs->next_in = const_cast<uint8_t*>(underlying->getPtr());
  zs->avail_in = static_cast<uInt>(underlying->nUnread());
  zs->next_out = out;
  zs->avail_out = static_cast<uInt>(start.get() + bufSize - out);
  int r = inflate(zs.get(), Z_SYNC_FLUSH);
  ptrdiff_t produced = zs->next_out - out;
  if (r == Z_STREAM_END && produced == 0) throw ZlibEndOfStream();
  if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
    throw plat::Exception("ZlibInStream: inflate failed with error %d", r);
  if (r == Z_STREAM_END) streamEnded = true;
  end += produced;
  underlying->setptr(zs->next_in);
  underlying->setCheckpoint();
  // When the output space filled up, inflate may still hold output, so the next step runs even
  // without new input.
  needInput = zs->avail_out != 0;
  return true;
}

}  // namespace rdr
