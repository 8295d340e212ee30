// Zstandard compression into an underlying stream. The output is a sequence of frames: a frame
// stays open across flushes and ends at finish(true) or at a change of level.

#pragma once

#include <rdr/OutStream.h>

#include <memory>

struct ZSTD_CCtx_s;

namespace rdr {

// A failure of the Zstandard library: "<operation>: <error name> (<code>)".
class ZstdException : public plat::Exception {
 public:
  ZstdException(const char* operation, size_t result) noexcept;
};

class ZstdOutStream : public OutStream {
 public:
  // bufSize 0: 16384; negative: no buffer.
  explicit ZstdOutStream(OutStream* underlying = nullptr, int bufSize = 0, int level = 3);
  ~ZstdOutStream() override;

  void setUnderlying(OutStream* out) { underlying = out; }

  int length() override { return posAdd(total, ptr - buf.get()); }
  int overrun(int itemSize, int nItems) override;
  void writeBytes(const void* data, int len) override;
  void flush() override;
  // Flushes (endFrame false) or ends the frame; false when there was nothing to flush or end.
  bool finish(bool endFrame);
  // A new level ends the open frame and applies from the next one.
  void setLevel(int level);
  int getLevel() const { return level; }
  // Drops what is still buffered and restarts the compressor's session: the next data starts a
  // new frame, with the level and parameters as they were.
  void reset();
  int spaceLeft() override;
  OutStream* bottomStream() override { return underlying->bottomStream(); }
  bool shutdown() override { return underlying->shutdown(); }

  // The highest compression level of the library.
  static int maxLevel();

 private:
  struct FreeCCtx {
    void operator()(ZSTD_CCtx_s* c) const;
  };

  // Hands the buffered bytes to the compressor.
  void passOn();
  void compressInput(const uint8_t* data, int len);
  bool flushOrEnd(bool endFrame);
  void resetContext();
  void applyParameters();

  OutStream* underlying;
  int total = 0;
  int level;
  std::unique_ptr<ZSTD_CCtx_s, FreeCCtx> cctx;
  int bufSize;
  std::unique_ptr<uint8_t[]> buf;
  bool pending = false;    // input given since the last flush or frame end
  bool frameOpen = false;  // input given since the last frame end
};

}  // namespace rdr
