// Deflate (zlib format or raw) into an underlying stream. Compressed output goes straight into
// the underlying stream's buffer; the output is one continuous zlib stream from construction or
// reset on, with sync or full flush points where the writer flushed.

#pragma once

#include <rdr/OutStream.h>

#include <memory>

struct z_stream_s;

namespace rdr {

class ZlibOutStream : public OutStream {
 public:
  // bufSize 0: 16384. level -1: zlib's default. raw: deflate without the zlib header.
  explicit ZlibOutStream(OutStream* underlying = nullptr, int bufSize = 0, int level = -1,
                         bool raw = false);
  ~ZlibOutStream() override;

  void setUnderlying(OutStream* out) { underlying = out; }

  int length() override { return posAdd(total, ptr - start.get()); }
  int overrun(int itemSize, int nItems) override;
  void writeBytes(const void* data, int len) override;
  // A sync point, then the underlying stream is flushed.
  void flush() override;
  // A sync point (full: a full flush point) without flushing the underlying stream.
  void flushBlock(bool full);
  // Drops what is still buffered; the next output starts a new zlib stream.
  void reset();
  int spaceLeft() override;
  OutStream* bottomStream() override { return underlying->bottomStream(); }
  bool shutdown() override { return underlying->shutdown(); }

 private:
  // A compression pass over the buffered bytes.
  void compress(int flush);
  void deflateInput(const uint8_t* in, int len, int flush);

  OutStream* underlying;
  std::unique_ptr<z_stream_s> zs;
  int bufSize;
  int total = 0;
  int lastFlush;
  std::unique_ptr<uint8_t[]> start;
};

}  // namespace rdr
