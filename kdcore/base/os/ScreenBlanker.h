// Hiding the local screen while a technician works: a black window over the whole virtual
// screen, kept on top on a thread of its own, which lets pointer input through to the windows
// below. X11 cannot keep a window out of screen capture, so the grabbed screen shows the black
// window too; where the picture must stay visible to the technician, monitor power
// (MonitorBlanker) is the way.
#pragma once

#include <plat/Handle.h>
#include <plat/String.h>
#include <plat/Threading.h>

#include <atomic>

namespace os {

class ScreenBlankerWindow : public plat::ThreadRunner {
 public:
  // desktopName null: the input desktop. displayName null or empty: $DISPLAY. Failures of the
  // window thread are logged and leave the screen uncovered.
  explicit ScreenBlankerWindow(const char* desktopName, const char* displayName = nullptr);
  ~ScreenBlankerWindow() override;

  // False on X11: nothing keeps a window out of what XShm reads.
  static bool isExcludeFromCaptureSupported() { return false; }
  // Waits up to ms for the window to be shown; false on time-out or when it failed.
  bool waitShown(int ms);
  // The window's X id once shown, 0 before.
  unsigned long window() const { return window_.load(); }

 private:
  void run(plat::Thread* thread) override;

  plat::String desktopName_, displayName_;
  plat::Event stop_;
  plat::Event shown_;
  std::atomic<unsigned long> window_{0};
  plat::Thread thread_;
};

}  // namespace os
