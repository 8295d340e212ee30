// The mirror-driver capture core: the MIT-SHM grabbing core whose changes come from the mirror
// display driver instead of polling. Construction finds the driver's display device, attaches
// it to the desktop (registry value and display settings), opens a device context on it and
// registers an event that the driver signals when changes wait; each signal starts the
// scheduler's batch delay, and each update fetches the driver's rectangles. Destruction detaches
// the driver unless the display still wants it (a restart into another mirror-driver core).
//
// No mirror driver exists on X11 (MirrorDriver.h): the display never makes this core.
// Main thread of the agent only, plus the short-lived "ConfigDriver" thread.
#pragma once

#include <svr/agent/MirrorDriver.h>
#include <svr/agent/SDisplayCorePolling.h>

#include <plat/ConfigParameter.h>
#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/String.h>

#include <memory>

namespace svr {

namespace params {
extern plat::BoolParameter serverBlackScreenWorkAround;
}  // namespace params

class SDisplayCoreDriver : public SDisplayCoreXShm, public plat::EventHandler {
 public:
  // Throws when the driver cannot be found, attached or opened; the driver is left detached.
  SDisplayCoreDriver(const Source& source, SDisplayCore::Callback& callback,
                     MirrorDriverSystem& system = MirrorDriverSystem::platform());
  ~SDisplayCoreDriver() override;

  void collectChanges() override { fetchChanges(); }
  // The driver's event: changes are waiting.
  void processEvent(int handle) override;

  // Fetches and clears the driver's rectangles into the scheduler. Throws
  // plat::SystemException "driver update fetch failed" when the driver refuses.
  void fetchChanges();
  // Applies the attach rectangle to the device: attaches it, or detaches it when empty.
  void configureDevice();
  // Writes the registry value; whether it now reads as attached.
  bool attachDriver(const char* deviceKeyName, bool attach);

 private:
  void openDevice();
  void closeDevice();

  MirrorDriverSystem& system_;
  plat::Event driverEvent_;
  rfb::Rect attachRect_;
  std::unique_ptr<MirrorDriverSystem::DeviceContext> dc_;
  plat::String deviceName_;
  plat::String deviceKeyName_;
};

}  // namespace svr
