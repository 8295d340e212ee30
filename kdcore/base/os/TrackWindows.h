// Follows the top-level windows of one class (WM_CLASS) and reports the area they cover, on an X
// connection of its own served by the constructing thread's event manager. Changes are gathered
// for _TrackWindowsRefreshInterval ms before the area is read again.
#pragma once

#include <os/linux/XDisplay.h>

#include <plat/EventManager.h>
#include <plat/String.h>
#include <plat/TimerManager.h>
#include <rfb/Region.h>

namespace os {

class TrackWindows : private plat::EventHandler, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The area changed; reported on the creating thread.
    virtual void windowsChanged(TrackWindows* tracker, const rfb::Region& region) = 0;
  };

  // Matches the class or the instance name of WM_CLASS. displayName null or empty: $DISPLAY.
  TrackWindows(Callback* callback, const char* className, const char* displayName = nullptr);
  ~TrackWindows() override;

  const rfb::Region& region() const { return region_; }

 private:
  void processEvent(int handle) override;
  bool timerFired(plat::Timer* timer) override;
  // Reads the area the windows cover now; true when it differs from the last one.
  bool rescan();
  bool matches(unsigned long window) const;

  Callback* callback_;
  plat::String className_;
  XDisplay dpy_;
  rfb::Region region_;
  plat::Timer timer_{this};
};

}  // namespace os
