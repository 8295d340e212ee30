/*
 * Compresses into the underlying stream's buffer with zstd's streaming API, buffering small writes
 * in buf and passing large ones straight through. pending marks input given to the context since
 * the last flush, and frameOpen marks an unfinished frame. flush, finish and setLevel go through
 * flushOrEnd, which drains the context; when it ends a frame, it resets the context and applies
 * the parameters again. total counts uncompressed bytes.
 */
#include <rdr/ZstdOutStream.h>

// The literal-compression mode is among the parameters zstd still calls experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace rdr {

// The message holds the operation, zstd's error name and the raw result.
ZstdException::ZstdException(const char* operation, size_t result) noexcept
    : plat::Exception("%s: %s (%lld)", operation, ZSTD_getErrorName(result),
                      static_cast<long long>(result)) {}

// The deleter for the context that cctx owns.
void ZstdOutStream::FreeCCtx::operator()(ZSTD_CCtx_s* c) const {
  ZSTD_freeCCtx(c);
}

ZstdOutStream::ZstdOutStream(OutStream* underlying, int size, int level)
    : underlying(underlying),
      level(level),
      cctx(ZSTD_createCCtx()),
      bufSize(size < 0    ? 0
              : size == 0 ? 16384
                          : size) {
  if (!cctx) throw plat::Exception("ZSTD_createCCtx");
  if (bufSize) buf.reset(new uint8_t[bufSize]);
  ptr = buf.get();
  end = ptr + bufSize;
  applyParameters();
}

ZstdOutStream::~ZstdOutStream() = default;

int ZstdOutStream::maxLevel() {
  return ZSTD_cParam_getBounds(ZSTD_c_compressionLevel).upperBound;
}

void ZstdOutStream::applyParameters() {
  // The level is set first, and the literal mode is tried only if that succeeded; the first error
  // is thrown.
  size_t r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r))
    r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  if (ZSTD_isError(r)) throw ZstdException("ZSTD_CCtx_setParameter", r);
}

void ZstdOutStream::resetContext() {
  // Resetting the parameters too means they must be applied again, which also picks up a changed
  // level.
  size_t r = ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(r)) throw ZstdException("ZSTD_resetParameter", r);
  applyParameters();
  pending = frameOpen = false;
}

void ZstdOutStream::passOn() {
  // Hands the buffered bytes to the compressor and empties the buffer.
  compressInput(buf.get(), static_cast<int>(ptr - buf.get()));
  ptr = buf.get();
}

void ZstdOutStream::writeBytes(const void* data, int len) {
  auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    // Whole buffers' worth go to the compressor straight from the caller's memory.
    if (ptr == buf.get() && len >= bufSize && bufSize > 0) {
      compressInput(p, len);
      return;
    }
    if (ptr == end) overrun(1, len);
    int n = std::min(len, static_cast<int>(end - ptr));
    memcpy(ptr, p, n);
    ptr += n;
    p += n;
    len -= n;
  }
}

void ZstdOutStream::compressInput(const uint8_t* data, int len) {
  if (!underlying) throw plat::Exception("ZstdOutStream: no underlying stream");
  ZSTD_inBuffer in{data, static_cast<size_t>(len), 0};
  while (in.pos < in.size) {
    // Each call gets at least 12 bytes of output room.
    if (underlying->getEnd() - underlying->getPtr() < 12) underlying->overrun(12, 1);
    // Set before compressing: with ZSTD_e_continue the context may keep some output back, which a
    // later flush must bring out.
    pending = frameOpen = true;
    ZSTD_outBuffer out{underlying->getPtr(),
                       static_cast<size_t>(underlying->getEnd() - underlying->getPtr()), 0};
    size_t r = ZSTD_compressStream2(cctx.get(), &out, &in, ZSTD_e_continue);
    if (ZSTD_isError(r)) throw ZstdException("ZSTD_compressStream", r);
    underlying->setptr(underlying->getPtr() + out.pos);
  }
  total = posAdd(total, len);
}

bool ZstdOutStream::flushOrEnd(bool endFrame) {
  if (!underlying) throw plat::Exception("ZstdOutStream: no underlying stream");
  // A flush has nothing to do without new input; an open frame is ended even then, so that a
  // frame whose data all went out at earlier flushes still gets its end.
  if (endFrame ? !frameOpen : !pending) return false;
  // need starts at one byte. r is what zstd still has to write, so the next round asks for that
  // much room, up to 32: an r of 100 gives 32, an r of 7 gives 7.
  size_t need = 1;
  ZSTD_inBuffer in{nullptr, 0, 0};
  for (;;) {
    if (underlying->getEnd() - underlying->getPtr() < static_cast<ptrdiff_t>(need))
      underlying->overrun(static_cast<int>(need), 1);
    ZSTD_outBuffer out{underlying->getPtr(),
                       static_cast<size_t>(underlying->getEnd() - underlying->getPtr()), 0};
    size_t r = ZSTD_compressStream2(cctx.get(), &out, &in, endFrame ? ZSTD_e_end : ZSTD_e_flush);
    if (ZSTD_isError(r)) throw ZstdException("ZSTD_compressStream", r);
    underlying->setptr(underlying->getPtr() + out.pos);
    // An r of 0 means everything is out.
    if (r == 0) break;
    need = std::min<size_t>(r, 32);
  }
  // Ending a frame resets the context. A plain flush only clears pending and leaves the frame
  // open.
  if (endFrame)
    resetContext();
  else
    pending = false;
  return true;
}

int ZstdOutStream::overrun(int itemSize, int nItems) {
  if (itemSize > bufSize) throw plat::Exception("ZstdOutStream overrun: max itemSize exceeded");
  passOn();
  // The buffer is empty now, so the count is of whole items fitting in bufSize, at most nItems.
  return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
}

void ZstdOutStream::flush() {
  passOn();
  flushOrEnd(false);
  underlying->flush();
}

bool ZstdOutStream::finish(bool endFrame) {
  passOn();
  // Returns false when there was nothing to flush or end.
  return flushOrEnd(endFrame);
}

void ZstdOutStream::setLevel(int newLevel) {
  if (newLevel == level) return;
  // The level is stored before the frame ends, so the resetContext that follows applies the new
  // level. With no frame open, the context is reset directly.
  level = newLevel;
  passOn();
  if (!flushOrEnd(true)) resetContext();
}

void ZstdOutStream::reset() {
  // Buffered bytes count in length but are dropped, and the open frame is abandoned without its
  // end.
  total = posAdd(total, ptr - buf.get());
  ptr = buf.get();
  // Only the session: the level and the other parameters stay, so a reset costs no new set-up
  // (the RTP video payload resets once per packet).
  size_t r = ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_only);
  if (ZSTD_isError(r)) throw ZstdException("ZSTD_CCtx_reset", r);
  pending = frameOpen = false;
}

int ZstdOutStream::spaceLeft() {
  // Half the underlying stream's space; 0 without an underlying stream.
  return underlying ? underlying->spaceLeft() / 2 : 0;
}

}  // namespace rdr
