// Follows the windows of one class (the class part of WM_CLASS, compared exactly) that are
// top-level windows or the client windows of a window manager's frames, on an X connection of its
// own served by the constructing thread's event manager. A change of a tracked window (moved,
// resized, shown, hidden, gone) or a new window of the class starts a delay of
// _TrackWindowsRefreshInterval ms, after which the area the windows' insides cover is reported.
//
// Thread of the constructing thread's event manager only.
#pragma once

#include <os/linux/XDisplay.h>

#include <plat/EventManager.h>
#include <plat/String.h>
#include <plat/TimerManager.h>
#include <rfb/Region.h>

#include <map>

union _XEvent;

namespace os {

class TrackWindows : private plat::EventHandler, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // After changes: the area in root-window coordinates; on the creating thread.
    virtual void windowsChanged(TrackWindows* tracker, const rfb::Region& region) = 0;
  };

  // displayName null or empty: $DISPLAY. Throws when the display cannot be opened or read.
  TrackWindows(Callback* callback, const char* className, const char* displayName = nullptr);
  ~TrackWindows() override;

  // The area found by the last look (the construction or the last report).
  const rfb::Region& region() const { return region_; }
  // Looks again: the inside of every viewable tracked window, each coordinate clamped to the
  // 16-bit range; kept as region().
  const rfb::Region& trackedRegion();

 private:
  void processEvent(int handle) override;
  bool timerFired(plat::Timer* timer) override;
  // Adds every window of the class not yet tracked.
  void enumWindows();
  void addWindow(unsigned long window, unsigned long topLevel);
  // One event of the root's children or of a tracked window.
  void handleEvent(const _XEvent& event);
  bool isClass(unsigned long window) const;
  // The tracked window that is w or whose frame w is; 0 when none.
  unsigned long trackedOf(unsigned long w) const;
  void changed();

  Callback* callback_;
  plat::String className_;
  XDisplay dpy_;
  // Tracked window -> the root's child that holds it (itself or a frame).
  std::map<unsigned long, unsigned long> windows_;
  rfb::Region region_;
  plat::Timer timer_{this};
};

}  // namespace os
