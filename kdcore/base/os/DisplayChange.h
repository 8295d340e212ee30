// Tells its owner when the display configuration changes (monitors added, moved or resized):
// RandR's screen, CRTC and output notifications on an X connection of its own, served by the
// constructing thread's event manager.
#pragma once

#include <os/linux/XDisplay.h>

#include <plat/EventManager.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <vector>

namespace os {

class DisplayChange : public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void displayChanged() = 0;
  };

  // displayName null or empty: $DISPLAY. The thread must have an event manager.
  explicit DisplayChange(Callback* callback, const char* displayName = nullptr);

  // A burst of notifications read together is reported once.
  void processEvent(int handle) override;

 private:
  Callback* callback_;
  XDisplay dpy_;
  int eventBase_ = 0;
};

class PaletteMonitorCallback {
 public:
  virtual ~PaletteMonitorCallback() = default;
  virtual void paletteChanged() = 0;
};

// Palette changes of an 8-bit (PseudoColor) screen. X reports no change of a colour cell, so
// the default colour map is read every PaletteCheckInterval ms on a connection of its own and
// compared; a TrueColor screen never changes.
class PaletteMonitor : private plat::Timer::Callback {
 public:
  // displayName null or empty: $DISPLAY. The thread must have a timer manager.
  explicit PaletteMonitor(PaletteMonitorCallback* callback, const char* displayName = nullptr);
  ~PaletteMonitor() override;

 private:
  bool timerFired(plat::Timer* timer) override;
  std::vector<uint16_t> readColours() const;

  PaletteMonitorCallback* callback_;
  XDisplay dpy_;
  std::vector<uint16_t> colours_;
  plat::Timer timer_{this};
};

}  // namespace os
