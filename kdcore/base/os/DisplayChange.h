// Tells its owner when the display configuration changes (monitors added, moved or resized):
// RandR's screen, CRTC and output notifications on an X connection of its own, served by the
// constructing thread's event manager.
#pragma once

#include <os/linux/XDisplay.h>

#include <plat/EventManager.h>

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

// Palette changes. The X screens served here are TrueColor, whose colours never change, so
// nothing is reported; an 8-bit screen's colour map is read whenever a grab buffer is made.
class PaletteMonitor {
 public:
  explicit PaletteMonitor(PaletteMonitorCallback* callback) : callback_(callback) {}

 private:
  [[maybe_unused]] PaletteMonitorCallback* callback_;
};

}  // namespace os
