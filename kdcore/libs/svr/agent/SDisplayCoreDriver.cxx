/*
 * Captures changes through a mirror display driver rather than by polling. Construction takes the
 * whole buffer's rectangle as attachRect_, finds the device, attaches it, opens a device context
 * and hands the driver driverEvent_. After that, each signal of that event marks the scheduler
 * changed, and each collectChanges reads the driver's rectangles into the scheduler. attachRect_
 * alone decides between attach and detach in configureDevice: a non-empty rectangle attaches the
 * device, an empty one detaches it. For that reason the failure path and the destructor empty it
 * before they reconfigure.
 */
#include <svr/agent/SDisplayCoreDriver.h>

#include <os/Desktop.h>
#include <os/RegKey.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>

#include <cerrno>
#include <cstring>

namespace svr {

namespace params {
// Read only in the destructor, where it counts only together with mirrorCapable.
plat::BoolParameter serverBlackScreenWorkAround("_ServerBlackScreenWorkAround", "", true);
}  // namespace params

namespace {

plat::LogSrc vlog("SDisplayCoreDriver");

// Sets the mirror device's display settings from a thread on the input desktop.
class ConfigureDriverThread : public plat::ThreadRunner {
 public:
  ConfigureDriverThread(MirrorDriverSystem& system, const char* deviceName, const rfb::Rect& rect)
      : system_(system), deviceName_(deviceName), rect_(rect) {}

  void run(plat::Thread*) override {
    try {
      os::InputDesktop desktop(true);
      desktop.setThreadDesktop();
      vlog.debug("configureDriver %s rect %dx%d at %d,%d", deviceName_.c_str(), rect_.width(),
                 rect_.height(), rect_.x1, rect_.y1);
      MirrorDevMode mode;
      // The mode starts from the current settings, so only the device name and rectangle below are
      // replaced. On failure nothing changes, and configureDevice never learns of it because run
      // returns nothing.
      if (!system_.currentSettings(mode)) {
        vlog.error("EnumDisplaySettings");
        return;
      }
      mode.deviceName = plat::String(mirror::kDevModeName);
      // When detaching, this is the empty rectangle, which is passed on unchanged.
      mode.rect = rect_;  // the primary display's depth stays
      int result = system_.changeDisplaySettings(deviceName_.c_str(), mode);
      if (result != 0) vlog.error("ChangeDisplaySettingsEx failed: %i", result);
    } catch (plat::Exception& e) {
      vlog.error("[%s] %s", e.typeName(), e.str());
    }
  }

 private:
  MirrorDriverSystem& system_;
  plat::String deviceName_;
  rfb::Rect rect_;
};

}  // namespace

SDisplayCoreDriver::SDisplayCoreDriver(const Source& source, SDisplayCore::Callback& callback,
                                       MirrorDriverSystem& system)
    : SDisplayCoreXShm(source, callback), system_(system) {
  // processEvent receives each signal of the driver's event from here on.
  plat::EventManager::current().setHandler(driverEvent_.fd(), this);
  // The driver is placed where the grabbing buffer is; fetchChanges later uses this corner as the
  // origin of the driver's rectangles.
  attachRect_ = pb_->getRect();
  MirrorDriverInfo::findDevice(system_, deviceName_, deviceKeyName_);
  try {
    configureDevice();
    openDevice();
  } catch (plat::Exception&) {
    // A core that was never made leaves no driver attached behind it.
    dc_.reset();
    // Emptying the rectangle makes the configureDevice below detach rather than attach. A failure
    // to detach is only logged, so the caller gets the original exception.
    attachRect_ = rfb::Rect();
    try {
      configureDevice();
    } catch (plat::Exception& e) {
      vlog.error("[%s] %s", e.typeName(), e.str());
    }
    throw;
  }
}

SDisplayCoreDriver::~SDisplayCoreDriver() {
  // The work-around keeps the driver attached for the next core of a mirror-capable display; no
  // display is one without a mirror driver, as on X11.
  constexpr bool mirrorCapable = false;
  // mirrorCapable is false, so this comes down to dc_ being open. An open device is always closed
  // and detached, whatever the parameter says.
  if (dc_ && !(params::serverBlackScreenWorkAround.getValue() && mirrorCapable)) {
    attachRect_ = rfb::Rect();
    closeDevice();
    try {
      configureDevice();
    } catch (plat::Exception& e) {
      vlog.error("[%s] %s", e.typeName(), e.str());
    }
  }
  // dc_ is already null after closeDevice. This reset covers the case where the branch above was
  // skipped.
  dc_.reset();
  if (eventManager()) eventManager()->removeHandler(this);
}

void SDisplayCoreDriver::openDevice() {
  vlog.debug("Opening device %s", deviceName_.c_str());
  dc_ = system_.createDC(deviceName_.c_str());
  int version = dc_->escape(mirror::kEscVersion, nullptr, 0, nullptr, 0);
  vlog.info("%s version %x", mirror::kDeviceString, static_cast<unsigned>(version));
  // A negative result is a failed escape; any other value below kMinVersion is rejected as too
  // old.
  if (version < 0 || static_cast<uint32_t>(version) < mirror::kMinVersion)
    throw plat::Exception("Kiv Mirror Driver is too old");
  uint64_t handle = static_cast<uint64_t>(driverEvent_.fd());
  // The event's descriptor goes to the driver widened to 64 bits. An escape result of 0 means the
  // driver refused it.
  if (dc_->escape(mirror::kEscAddEvent, &handle, sizeof(handle), nullptr, 0) == 0)
    throw plat::Exception("Kiv Mirror Driver add event failed");
}

void SDisplayCoreDriver::closeDevice() {
  vlog.info("Closing device");
  uint64_t handle = static_cast<uint64_t>(driverEvent_.fd());
  // A failed unregistration is only logged, so the statistics are still read and dc_ is still
  // released.
  if (dc_->escape(mirror::kEscRemoveEvent, &handle, sizeof(handle), nullptr, 0) == 0)
    vlog.error("Failed to unregister event");
  int32_t counters[mirror::kStatisticsCount] = {};
  // The counters start at zero and are logged only when the statistics escape returns non-zero.
  if (dc_->escape(mirror::kEscStatistics, nullptr, 0, counters, sizeof(counters)) != 0)
    for (int i = 0; i < mirror::kStatisticsCount; i++)
      vlog.verbose("  %s %d", mirror::kStatisticsNames[i], counters[i]);
  dc_.reset();
}

void SDisplayCoreDriver::configureDevice() {
  bool attach = !attachRect_.isEmpty();
  bool ok = attachDriver(deviceKeyName_.c_str(), attach);
  // Only a failed attach throws. When detaching, ok is expected to be false, and the log then
  // reads "detached from".
  if (attach && !ok) throw plat::Exception("Unable to attach to desktop");
  vlog.debug("%s devNum %s", ok ? "attached to" : "detached from", deviceKeyName_.c_str());
  ConfigureDriverThread runner(system_, deviceName_.c_str(), attachRect_);
  plat::Thread thread("ConfigDriver", &runner);
  thread.start();
  // The join makes the display-settings change finish before configureDevice returns, so the next
  // step sees the device as configured.
  thread.join();
}

bool SDisplayCoreDriver::attachDriver(const char* deviceKeyName, bool attach) {
  os::RegKey service;
  bool create = true;
  // The service key and then the device key are opened with create set, so missing keys are made.
  // create is reset before the second open because the first open is given its address.
  service.open(os::RegRoot::localMachine, mirror::kServiceKey, os::KEY_ALL_ACCESS,
               os::kRegModeDefault, &create);
  os::RegKey device;
  create = true;
  device.open(service, deviceKeyName, os::KEY_ALL_ACCESS, os::kRegModeDefault, &create);
  uint32_t value = attach ? 1 : 0;
  device.setValue(mirror::kAttachValue, os::REG_DWORD, &value, sizeof(value));
  vlog.debug("attachDriver(%s, %d) success", deviceKeyName, attach);
  // The result comes from reading the value back, not from the write: a key that still reads 0
  // after an attach request makes configureDevice throw.
  return device.getIntOr(mirror::kAttachValue, 0) != 0;
}

void SDisplayCoreDriver::processEvent(int) {
  // The event is reset before the scheduler is told, so a signal that arrives during the following
  // batch delay is not lost.
  driverEvent_.reset();
  scheduler_.changed();
}

void SDisplayCoreDriver::fetchChanges() {
  uint8_t buffer[mirror::kChangeBufferSize];
  // The escape returns the number of bytes written to buffer; that number bounds the parsing
  // below.
  int result = dc_->escape(mirror::kEscFetchChanges, nullptr, 0, buffer, sizeof(buffer));
  if (result < 0) throw plat::SystemException("driver update fetch failed", errno);
  if (result == 0) return;
  MirrorChanges changes = parseMirrorChanges(buffer, result);
  if (changes.copies.empty() && changes.changes.empty()) return;
  // The driver's rectangles are shifted by the attach origin, and the buffer's rectangle is passed
  // as the bounds. Copies are handed to the scheduler before plain changes.
  rfb::UpdateInfo update = mirrorChangesToUpdate(changes, attachRect_.tl(), pb_->getRect());
  if (!update.copied.isEmpty()) scheduler_.addCopied(update.copied, update.copyDelta);
  if (!update.changed.isEmpty()) scheduler_.addChanged(update.changed);
}

}  // namespace svr
