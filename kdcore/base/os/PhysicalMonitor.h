// Switching the physical monitors off and on for privacy mode. Each monitor's power is the
// VESA MCCS power-mode feature 0xD6 (1 on, 4 off, 5 power off); how a monitor is switched off
// comes from its capabilities string. Monitors are reached through a MonitorPowerSource: on X11
// the display's DPMS, which acts on all of its monitors at once (DDC/CI needs hardware access
// that the desktop does not have).
#pragma once

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace os {

// One physical monitor's power control. Failures throw plat::Exception.
class MonitorPowerControl {
 public:
  virtual ~MonitorPowerControl() = default;
  virtual const char* description() const = 0;
  // The MCCS capabilities string, e.g. "(prot(monitor)vcp(02 D6(01 04 05)))".
  virtual plat::String capabilities() = 0;
  virtual uint32_t getPowerMode() = 0;
  virtual void setPowerMode(uint32_t value) = 0;
};

class MonitorPowerSource {
 public:
  virtual ~MonitorPowerSource() = default;
  virtual int displayMonitors() = 0;
  // The physical monitors behind one display monitor; throws when they cannot be listed.
  virtual std::vector<std::unique_ptr<MonitorPowerControl>> physicalMonitors(int index) = 0;
};

// The D6 value that switches a monitor off: 5 when its capabilities list 05 under vcp/D6, 4
// when they list 04 but not 05, else 5. A value that is not hexadecimal ends the search.
uint32_t blankModeFromCapabilities(const char* caps);

class PhysicalMonitor {
 public:
  explicit PhysicalMonitor(std::unique_ptr<MonitorPowerControl> control);

  // False when the monitor is in standby or its state cannot be read.
  bool isOn();
  // Blanking writes only to a monitor that is on; true when the value was written. Failures
  // are logged once per run of failures.
  bool setPower(bool blank);
  uint32_t blankMode() const { return blankMode_; }

 private:
  std::unique_ptr<MonitorPowerControl> control_;
  uint32_t blankMode_ = 5;
  bool logSetFailures_ = true;
  bool logGetFailures_ = true;
};

class PhysicalMonitors {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Asked between monitors, so that a long run of slow calls can end early.
    virtual bool stopRequested(PhysicalMonitors& monitors) = 0;
  };

  // Without a source nothing is available and nothing is done.
  PhysicalMonitors(Callback* callback, std::unique_ptr<MonitorPowerSource> source);

  void rescan();
  // True when blanking and at least one monitor was switched off.
  bool setPower(bool blank);
  size_t size() const { return monitors_.size(); }
  PhysicalMonitor& operator[](size_t i) { return *monitors_[i]; }

 private:
  bool stop() { return callback_ && callback_->stopRequested(*this); }

  Callback* callback_;
  std::unique_ptr<MonitorPowerSource> source_;
  std::vector<std::unique_ptr<PhysicalMonitor>> monitors_;
};

// The DPMS power control of an X display (null or empty: $DISPLAY) as one physical monitor;
// null when the server has no DPMS. Use it on the thread that made it.
std::unique_ptr<MonitorPowerSource> dpmsPowerSource(const char* displayName);

}  // namespace os
