/*
 * Buffers bytes in start and compresses them into the underlying stream's buffer when the buffer
 * fills, on flushes, and for large writes. lastFlush remembers the last flush mode, so flushing an
 * empty buffer emits a marker only when a stronger one is asked for. total counts uncompressed
 * bytes.
 */
#include <rdr/ZlibOutStream.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace rdr {

ZlibOutStream::ZlibOutStream(OutStream* underlying, int size, int level, bool raw)
    : underlying(underlying),
      zs(new z_stream_s{}),
      bufSize(size > 0 ? size : 16384),
      lastFlush(Z_FULL_FLUSH),
      start(new uint8_t[bufSize]) {
  if (deflateInit2(zs.get(), level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw plat::Exception("ZlibOutStream: deflateInit failed");
  ptr = start.get();
  end = ptr + bufSize;
}

ZlibOutStream::~ZlibOutStream() {
  deflateEnd(zs.get());
}

int ZlibOutStream::overrun(int itemSize, int nItems) {
  // An item larger than the whole buffer would not fit even when the buffer is empty.
  if (itemSize > bufSize) throw plat::Exception("ZlibOutStream overrun: max itemSize exceeded");
  compress(Z_NO_FLUSH);
  // The buffer is empty now: with bufSize 16384, itemSize 4 and nItems 10000 this returns 4096.
  return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
}

void ZlibOutStream::flush() {
  compress(Z_SYNC_FLUSH);
  underlying->flush();
}

void ZlibOutStream::flushBlock(bool full) {
  compress(full ? Z_FULL_FLUSH : Z_SYNC_FLUSH);
}

void ZlibOutStream::reset() {
  // Buffered bytes are counted in length but dropped, not compressed.
  total = posAdd(total, ptr - start.get());
  ptr = start.get();
  deflateReset(zs.get());
  lastFlush = Z_FULL_FLUSH;
}

int ZlibOutStream::spaceLeft() {
  // Half the underlying stream's space, so 1000 gives 500; 0 without an underlying stream.
  return underlying ? underlying->spaceLeft() / 2 : 0;
}

void ZlibOutStream::compress(int flush) {
  uint8_t* in = start.get();
  // The flush modes rise from none to sync to full. After a sync flush, another sync flush on an
  // empty buffer emits nothing, but a full flush still emits its point. After construction or
  // reset nothing is emitted until data arrives.
  if (ptr == in && flush <= lastFlush) return;
  deflateInput(in, static_cast<int>(ptr - in), flush);
  ptr = in;
}

void ZlibOutStream::writeBytes(const void* data, int len) {
  auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    // Whole buffers' worth go to the compressor straight from the caller's memory.
    if (ptr == start.get() && len >= bufSize) {
      // Taken only when the buffer is empty, so bytes buffered earlier cannot fall behind.
      deflateInput(p, len, Z_NO_FLUSH);
      return;
    }
    int n = std::min(len, static_cast<int>(end - ptr));
    memcpy(ptr, p, n);
    ptr += n;
    p += n;
    len -= n;
    if (ptr == end) compress(Z_NO_FLUSH);
  }
}

void ZlibOutStream::deflateInput(const uint8_t* in, int len, int flush) {
  if (!underlying) throw plat::Exception("ZlibOutStream: no underlying stream");
  zs->next_in = const_cast<uint8_t*>(in);
  zs->avail_in = static_cast<uInt>(len);
  for (;;) {
    if (underlying->getEnd() - underlying->getPtr() < 6) underlying->overrun(6, 1);
    uint8_t* out = underlying->getPtr();
    zs->next_out = out;
    zs->avail_out = static_cast<uInt>(underlying->getEnd() - out);
    int r = deflate(zs.get(), flush);
    // No progress possible: everything is out already (the output space was filled exactly).
    if (r == Z_BUF_ERROR && zs->avail_in == 0) break;
    if (r != Z_OK && r != Z_STREAM_END) throw plat::Exception("ZlibOutStream: deflate failed");
    underlying->setptr(zs->next_out);
    // All input taken with output space left means deflate had no more to give; a filled output
    // space calls for another round.
    if (zs->avail_in == 0 && zs->avail_out != 0) break;
  }
  total = posAdd(total, len);
  lastFlush = flush;
}

}  // namespace rdr
