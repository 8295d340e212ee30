/*
 * Scans a new pixel buffer after a delay to detect capture that yields only zero pixels. trigger
 * arms the timer only when no scan is due; timerFired scans. A non-zero pixel or the third
 * all-zero scan reports the result and clears buffer_, which ends the check.
 */
#include <svr/agent/PixelDataCheck.h>

#include <cstring>

namespace svr {

void PixelDataCheck::trigger() {
  // After the report buffer_ is null, so later triggers do nothing.
  if (buffer_ && !timer_.isRunning()) timer_.start(delayMs);
}

bool PixelDataCheck::allZero() const {
  const rfb::Rect& r = buffer_->getRect();
  if (r.isEmpty()) return true;
  int stride;
  const uint8_t* p = buffer_->getPixelsR(r, &stride);
  size_t rowBytes = static_cast<size_t>(r.width()) * buffer_->bytesPerPixel();
  // Stride counts pixels, so it is turned into bytes.
  size_t step = static_cast<size_t>(stride) * buffer_->bytesPerPixel();
  for (int y = 0; y < r.height(); y++, p += step) {
    // Word-wise: a row of a 32-bit buffer is a whole number of words.
    const uint8_t* row = p;
    size_t n = rowBytes;
    for (; n >= 8; n -= 8, row += 8) {
      uint64_t w;
      std::memcpy(&w, row, 8);
      if (w) return false;
    }
    for (; n; n--, row++)
      if (*row) return false;
  }
  return true;
}

bool PixelDataCheck::timerFired(plat::Timer*) {
  if (!buffer_) return false;
  bool ok = !allZero();
  // Example: the first two all-zero scans return without reporting; the third reports false.
  // Returning false leaves the timer stopped, so the next trigger arms it again.
  if (!ok && ++zeroScans_ < blankScans) return false;
  buffer_ = nullptr;
  callback_->pixelDataCheckResult(this, ok);
  return false;
}

}  // namespace svr
