// The mirror display driver as the mirror-driver capture core sees it: an installed display
// driver that mirrors the desktop's drawing and hands out the rectangles that changed or were
// copied. The core reaches it through the display-device list, its display settings and escape
// calls on a device context of its own, all behind MirrorDriverSystem. X11 has no such driver:
// the system of this platform lists no display device, so the core can never be made here, and
// the display never asks for it.
#pragma once

#include <rfb/Rect.h>
#include <rfb/UpdateTracker.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace svr {

namespace mirror {
inline constexpr char kDeviceString[] = "Kiv Mirror Driver";
inline constexpr char kDevModeName[] = "kivmirror";
inline constexpr char kServiceKey[] =
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services"
    "\\kivmirror";
inline constexpr char kAttachValue[] = "Attach.ToDesktop";

// Escape codes.
inline constexpr uint32_t kEscStatistics = 0x100003;
inline constexpr uint32_t kEscFetchChanges = 0x100004;
inline constexpr uint32_t kEscVersion = 0x100005;
inline constexpr uint32_t kEscAddEvent = 0x100006;
inline constexpr uint32_t kEscRemoveEvent = 0x100007;

inline constexpr uint32_t kMinVersion = 0x1080000;
inline constexpr int kChangeBufferSize = 4096;
inline constexpr int kChangeHeaderSize = 16;
inline constexpr int kChangeRectSize = 16;
inline constexpr int kStatisticsCount = 15;
extern const char* const kStatisticsNames[kStatisticsCount];
}  // namespace mirror

// The display settings the core applies to the mirror device.
struct MirrorDevMode {
  plat::String deviceName;  // at most 32 characters
  int bitsPerPel = 0;
  rfb::Rect rect;  // position and size
};

class MirrorDriverSystem {
 public:
  struct DisplayDevice {
    plat::String name;    // DeviceName
    plat::String string;  // DeviceString
    plat::String key;     // DeviceKey, a registry path
  };
  // A device context of the mirror device.
  class DeviceContext {
   public:
    virtual ~DeviceContext() = default;
    // ExtEscape: the driver's answer.
    virtual int escape(uint32_t code, const void* in, int inLength, void* out, int outLength) = 0;
  };

  virtual ~MirrorDriverSystem() = default;
  // False where no mirror driver can work.
  virtual bool supported() = 0;
  virtual std::vector<DisplayDevice> displayDevices() = 0;
  // The primary display's current settings; false when they cannot be read.
  virtual bool currentSettings(MirrorDevMode& mode) = 0;
  // Applies the settings to the device; 0 on success.
  virtual int changeDisplaySettings(const char* deviceName, const MirrorDevMode& mode) = 0;
  // Throws plat::SystemException "CreateDC failed for %s".
  virtual std::unique_ptr<DeviceContext> createDC(const char* deviceName) = 0;

  // The system of this platform.
  static MirrorDriverSystem& platform();
};

class MirrorDriverInfo {
 public:
  // The first display device of the mirror driver: its name and the last part of its registry
  // key ("DEVICE0" when the key has no backslash). Throws "Kiv Mirror Driver not found" or,
  // where it cannot work, "Kiv Mirror Driver unsupported on this platform".
  static void findDevice(MirrorDriverSystem& system, plat::String& deviceName,
                         plat::String& deviceKeyName);
};

// One fetch of the driver's change buffer: the copy destinations with their common delta, then
// the changed rectangles, relative to the attached area's top-left corner.
struct MirrorChanges {
  rfb::Point copyDelta;
  std::vector<rfb::Rect> copies;
  std::vector<rfb::Rect> changes;
};

// Reads a change buffer of size bytes (what the driver answered): the counts are checked against
// both size and the 4096-byte buffer before any rectangle is read. Throws plat::Exception on a
// buffer that cannot be one.
MirrorChanges parseMirrorChanges(const uint8_t* data, int size);

// The update the changes make for a screen attached at origin and a pixel buffer of rectangle
// clip: copies whose source lies outside clip become changes, everything is clipped.
rfb::UpdateInfo mirrorChangesToUpdate(const MirrorChanges& changes, rfb::Point origin,
                                      const rfb::Rect& clip);

}  // namespace svr
