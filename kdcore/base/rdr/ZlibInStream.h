// Inflates zlib data, or gzip (RFC 1952) with its header, from an underlying stream. Compressed
// input, once consumed, is committed in the underlying stream and never re-read: the inflated
// bytes stay in this stream's own buffer from its checkpoint on, which keeps restartable reading
// working across decompression.

#pragma once

#include <rdr/InStream.h>

#include <memory>

struct z_stream_s;

namespace rdr {

class ZlibInStream : public InStream {
 public:
  // bufSize 0: 16800.
  explicit ZlibInStream(int bufSize = 0, bool gzip = false);
  ~ZlibInStream() override;

  // Discards the inflated buffer; for gzip reads the member header (waiting readers: on a
  // non-blocking source it may throw BlockException, and is called again).
  void setUnderlying(InStream* in);

  int pos() override { return posAdd(total, ptr - start.get()); }

 protected:
  bool overrun(int nBytes) override;

 private:
  bool inflateStep();
  void readGzipHeader();

  InStream* underlying = nullptr;
  std::unique_ptr<z_stream_s> zs;
  int bufSize;
  int total = 0;
  std::unique_ptr<uint8_t[]> start;
  bool gzip;
  bool streamEnded = false;
  bool needInput = true;  // the last inflate step left output space: it used up its input
};

}  // namespace rdr
