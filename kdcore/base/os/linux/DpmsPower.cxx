// The DPMS power levels of an X display as the D6 power modes of one monitor.
#include <os/PhysicalMonitor.h>
#include <os/linux/XDisplay.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace os {

namespace {

class DpmsControl : public MonitorPowerControl {
 public:
  explicit DpmsControl(const char* displayName) : dpy_(displayName) {}

  const char* description() const override { return "DPMS"; }
  // DPMS switches the screens off (4); powering off like the power button needs DDC/CI.
  plat::String capabilities() override { return plat::String("(prot(monitor)vcp(D6(01 04)))"); }
  // Maps DPMS state onto the D6 values the capability string offers: 1 on, 2 standby, 3 suspend, 4
  // off.
  uint32_t getPowerMode() override {
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(dpy_.get(), &level, &enabled)) throw plat::Exception("DPMSInfo failed");
    // With DPMS disabled the server never blanks the screen, so the monitor counts as on whatever
    // level is stored.
    if (!enabled) return 1;
    switch (level) {
      case DPMSModeStandby:
        return 2;
      case DPMSModeSuspend:
        return 3;
      case DPMSModeOff:
        return 4;
      default:
        return 1;
    }
  }
  void setPowerMode(uint32_t value) override {
    // The server rejects a forced level while DPMS is disabled, so it is enabled before forcing
    // off. Values below 4 force the on level, which leaves standby and suspend unreachable through
    // this call.
    if (value >= 4) DPMSEnable(dpy_.get());
    if (!DPMSForceLevel(dpy_.get(), value >= 4 ? DPMSModeOff : DPMSModeOn))
      throw plat::Exception("DPMSForceLevel failed");
    // Waits for the server to take the request, so a failure surfaces here rather than on a later
    // call.
    dpy_.sync();
  }

  // Each control holds its own connection, opened when the control is made.
  XDisplay dpy_;
};

class DpmsSource : public MonitorPowerSource {
 public:
  // A null name is kept as an empty string, so each control opens its connection with an empty
  // name rather than with null.
  explicit DpmsSource(const char* displayName) : name_(displayName ? displayName : "") {}
  // DPMS acts on the whole display, so it is presented as a single monitor.
  int displayMonitors() override { return 1; }
  std::vector<std::unique_ptr<MonitorPowerControl>> physicalMonitors(int) override {
    std::vector<std::unique_ptr<MonitorPowerControl>> list;
    list.push_back(std::make_unique<DpmsControl>(name_.c_str()));
    return list;
  }

 private:
  plat::String name_;
};

}  // namespace

std::unique_ptr<MonitorPowerSource> dpmsPowerSource(const char* displayName) {
  // A temporary connection used only for the probe; it closes on return.
  XDisplay dpy(displayName);
  int event, error;
  // Returns null when the extension is missing or the display is not DPMS capable, so callers can
  // try another source.
  if (!DPMSQueryExtension(dpy.get(), &event, &error) || !DPMSCapable(dpy.get())) return nullptr;
  return std::make_unique<DpmsSource>(displayName);
}

}  // namespace os
