// The capture cores that grab the screen with MIT-SHM: SDisplayCoreXShm wraps the chosen monitor
// (or the virtual screen) in a device pixel buffer, schedules updates, follows display and
// palette changes, polls the cursor and turns grab failures that last into a desktop failure.
// SDisplayCorePolling finds changes by a timer: every PollInterval ms the whole screen counts as
// changed (the server's comparison finds what really did) and a moved foreground window as a
// copy.
//
// Main thread of the agent only.
#pragma once

#include <svr/agent/CursorMonitor.h>
#include <svr/agent/SDisplayCore.h>
#include <svr/agent/UpdateScheduler.h>

#include <os/DibPixelBuffer.h>
#include <os/DisplayChange.h>

#include <plat/SharedPtr.h>
#include <plat/TimerManager.h>
#include <rfb/Region.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace os {
class XDisplay;
}

namespace svr {

class SServer;

// The foreground window (_NET_ACTIVE_WINDOW, else the focus window's top-level window) and where
// it was last seen.
class ForegroundWindowTracker {
 public:
  explicit ForegroundWindowTracker(const os::XDisplay& dpy) : dpy_(dpy) {}

  // Whether the window moved since the last look (a resize that keeps its top-left corner is
  // no move); delta (may be null) receives the move.
  bool moved(rfb::Point* delta);
  // On a move, adds the window's new area less the windows above it as a copy.
  void addMoveCopy(rfb::UpdateTracker& tracker);
  // The area of the visible windows stacked above the top-level window w.
  rfb::Region windowsAbove(unsigned long w) const;

 private:
  unsigned long foreground(rfb::Rect* rect) const;

  const os::XDisplay& dpy_;
  unsigned long window_ = 0;
  rfb::Rect rect_;
};

class SDisplayCoreXShm : public SDisplayCore,
                         public UpdateScheduler::Callback,
                         public os::DisplayChange::Callback,
                         public os::PaletteMonitorCallback {
 public:
  ~SDisplayCoreXShm() override;

  void blankingChanged(bool blanking) override;
  void fbUpdateRequest() override;
  void pointerMoved() override;
  void inputDesktopChanged(bool inInputDesktop) override;
  void displayChanged() override;
  void paletteChanged() override;

 protected:
  // Throws when the screen cannot be grabbed.
  SDisplayCoreXShm(const Source& source, SDisplayCore::Callback& callback);
  void checkGrabError();

  const Source source_;
  SDisplayCore::Callback& callback_;
  SServer* server_;
  UpdateScheduler scheduler_{this};
  std::unique_ptr<os::DisplayChange> displayChange_;
  std::unique_ptr<os::PaletteMonitor> palette_;
  plat::SharedPtr<os::DevicePixelBuffer> pb_;
  std::unique_ptr<PollCursor> cursor_;
  std::optional<int64_t> firstFailure_;  // none while the grabs succeed
  int64_t lastFailure_ = 0;

 private:
  void attach();
};

class SDisplayCorePolling : public SDisplayCoreXShm, private plat::Timer::Callback {
 public:
  SDisplayCorePolling(const Source& source, SDisplayCore::Callback& callback);
  ~SDisplayCorePolling() override;

  void collectChanges() override;

 private:
  bool timerFired(plat::Timer* timer) override;

  ForegroundWindowTracker foreground_;
  plat::Timer pollTimer_{this};
};

}  // namespace svr
