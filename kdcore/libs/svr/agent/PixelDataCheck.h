// Watches the first updates of a new pixel buffer of the event-driven core: when its pixels stay
// entirely zero through three scans, each at least two seconds after an update that followed the
// previous scan, the capture delivers blank frames. One non-zero pixel ends the check as good.
//
// Main thread of the agent only; it only reads the buffer.
#pragma once

#include <plat/TimerManager.h>
#include <rfb/PixelBuffer.h>

namespace svr {

class PixelDataCheck : private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void pixelDataCheckResult(PixelDataCheck* check, bool ok) = 0;
  };

  static constexpr int delayMs = 2000;
  static constexpr int blankScans = 3;

  // The buffer must outlive the check, or the check its report.
  PixelDataCheck(Callback* callback, const rfb::PixelBuffer* buffer)
      : callback_(callback), buffer_(buffer) {}

  // An update reached the server: scan after the delay, unless a scan is already due.
  void trigger();
  // Not reported yet.
  bool pending() const { return buffer_ != nullptr; }

 private:
  bool timerFired(plat::Timer* timer) override;
  bool allZero() const;

  Callback* callback_;
  const rfb::PixelBuffer* buffer_;
  plat::Timer timer_{this};
  int zeroScans_ = 0;
};

}  // namespace svr
