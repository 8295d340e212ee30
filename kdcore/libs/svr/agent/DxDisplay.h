// One captured output of the event-driven core: a worker thread ("Dx" and the output's name)
// that fetches frames when the core asks (and for a second after a window moved), applies them
// to the core's pixel buffer through its DxUpdateMonitor and gathers their changes in a tracker.
// The main thread collects them when the result event fires. A failure of the thread is stored
// and reported instead.
//
// Made, started and destroyed on the core's thread, whose event manager serves the result event;
// the worker touches only the events, the stop flag, and under the lock the tracker and the
// stored exception.
#pragma once

#include <svr/agent/OutputDuplication.h>

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/OwnerThread.h>
#include <plat/Threading.h>
#include <plat/time.h>
#include <rfb/PixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <atomic>
#include <exception>
#include <memory>

namespace svr {

class DxDisplay : private plat::ThreadRunner, private plat::EventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void displayUpdated(DxDisplay* display, const rfb::UpdateInfo& update) = 0;
    virtual void displayFailed(DxDisplay* display, const plat::Exception& e) = 0;
  };

  static constexpr int startTimeoutMs = 5000;
  static constexpr int frameTimeoutMs = 100;
  static constexpr int64_t followUpTicks = plat::kTicksPerSecond;

  // The factory must outlive the display; the output is duplicated on the worker thread.
  DxDisplay(Callback* callback, OutputDuplicationFactory* factory, const char* deviceName,
            unsigned adapter, unsigned output);
  // Stops the worker (it notices within frameTimeoutMs) and joins it.
  ~DxDisplay() override;

  // Starts the worker over the buffer and returns once its first frame (the whole output) is in
  // the buffer. Throws what the worker failed with before that, or when it did not come within
  // startTimeoutMs.
  void start(rfb::WritablePixelBuffer* pb);
  // The core wants the next update.
  void requestUpdate() { request_.set(); }

 private:
  void run(plat::Thread* thread) override;
  void capture();
  void processEvent(int handle) override;

  plat::OwnerThread owner_;
  Callback* callback_;
  OutputDuplicationFactory* factory_;
  unsigned adapter_, output_;
  rfb::WritablePixelBuffer* pb_ = nullptr;
  plat::Event started_, request_, result_;
  std::atomic<bool> stop_{false};
  plat::Mutex lock_;
  rfb::SimpleUpdateTracker tracker_;  // guarded by lock_
  std::exception_ptr exception_;      // guarded by lock_
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace svr
