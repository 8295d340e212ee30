// X11 has no mirror display driver: no display device to find, no device context to open.
#include <svr/agent/MirrorDriver.h>

#include <plat/Exception.h>

#include <cerrno>

namespace svr {

namespace {

class NoMirrorDriver : public MirrorDriverSystem {
 public:
  bool supported() override { return true; }
  std::vector<DisplayDevice> displayDevices() override { return {}; }
  bool currentSettings(MirrorDevMode&) override { return false; }
  int changeDisplaySettings(const char*, const MirrorDevMode&) override { return -1; }
  std::unique_ptr<DeviceContext> createDC(const char* deviceName) override {
    throw plat::SystemExceptionFmt("CreateDC failed for %s", ENODEV, deviceName);
  }
};

}  // namespace

MirrorDriverSystem& MirrorDriverSystem::platform() {
  static NoMirrorDriver system;
  return system;
}

}  // namespace svr
