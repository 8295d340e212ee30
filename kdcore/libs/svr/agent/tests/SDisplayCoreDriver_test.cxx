/*
 * Tests SDisplayCoreDriver's mirror-driver path against FakeMirror, an in-memory
 * MirrorDriverSystem that records each escape and each display-settings change. Each test starts a
 * 320x240 Xvfb screen, skipping if none can run, and starts an SDisplay on it that reports to a
 * RecordingServer. The first test follows a core's whole life: attaching writes the registry value
 * and the mode and registers an event; signalling that event delivers the driver's changes to the
 * server; destruction detaches. The other tests check each construction failure's message, and
 * check that a failure after attaching still leaves the driver detached.
 */
#include <svr/agent/SDisplay.h>
#include <svr/agent/SDisplayCoreDriver.h>

#include <svr/agent/tests/RecordingOwner.h>
#include <svr/agent/tests/RecordingServer.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/RegKey.h>
#include <os/tests/RegTestRoot.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Skip.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cstring>
#include <string>
#include <vector>

namespace svr {
namespace {

using io::test::runUntil;

// A mirror driver in memory: it lists itself as a display device, answers the escapes and
// records what the core asked of it.
struct FakeMirror : MirrorDriverSystem {
  // One recorded changeDisplaySettings call, with the device it targeted and the name of the
  // thread that made it.
  struct Mode {
    MirrorDevMode mode;
    std::string device, thread;
  };
  struct Dc : DeviceContext {
    explicit Dc(FakeMirror& f) : f(f) {}
    // Every code is recorded in order. kEscAddEvent keeps the 8-byte handle, which the test later
    // writes to as an eventfd. kEscFetchChanges hands over the queued bytes once and then empties
    // them, so a second fetch returns 0.
    int escape(uint32_t code, const void* in, int inLength, void* out, int outLength) override {
      f.escapes.push_back(code);
      switch (code) {
        case mirror::kEscVersion:
          return static_cast<int>(f.version);
        case mirror::kEscAddEvent:
          if (inLength == 8) std::memcpy(&f.eventHandle, in, 8);
          return f.addEventAnswer;
        case mirror::kEscRemoveEvent:
          return 1;
        case mirror::kEscStatistics:
          std::memset(out, 1, outLength);
          return 1;
        case mirror::kEscFetchChanges: {
          if (f.fetchAnswer < 0) return f.fetchAnswer;
          // The copy is cut to outLength, so an oversized changes buffer is truncated rather than
          // overrunning the core's buffer.
          int n = static_cast<int>(std::min<size_t>(f.changes.size(), outLength));
          if (n) std::memcpy(out, f.changes.data(), n);
          f.changes.clear();
          return n;
        }
      }
      return 0;
    }
    FakeMirror& f;
  };

  bool supported() override { return isSupported; }
  std::vector<DisplayDevice> displayDevices() override { return devices; }
  bool currentSettings(MirrorDevMode& mode) override {
    mode.bitsPerPel = 32;
    return true;
  }
  // 16 bytes holds a thread name of up to 15 characters plus its terminator.
  int changeDisplaySettings(const char* deviceName, const MirrorDevMode& mode) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    modes.push_back({mode, deviceName, name});
    return 0;
  }
  std::unique_ptr<DeviceContext> createDC(const char*) override {
    return std::make_unique<Dc>(*this);
  }

  bool isSupported = true;
  // The second device is the one the test expects the core to pick. Popping it gives the not-found
  // failure, and its registry path ends in 0001, the key that attachValue reads.
  std::vector<DisplayDevice> devices = {
      {"\\\\.\\DISPLAY1", "Some Graphics Card", "\\Registry\\Machine\\Video\\{a}\\0000"},
      {"\\\\.\\DISPLAY4", "Kiv Mirror Driver", "\\Registry\\Machine\\Video\\{b}\\0001"}};
  // The core accepts this value; the case lowering it to 0x107FFFF expects "too old".
  uint32_t version = 0x1080000;
  int addEventAnswer = 1;
  int fetchAnswer = 0;
  std::vector<uint8_t> changes;
  std::vector<uint32_t> escapes;
  std::vector<Mode> modes;
  // All ones until kEscAddEvent stores a handle.
  uint64_t eventHandle = ~uint64_t{0};
};

// Exposes what the core handed to its scheduler.
struct Core : SDisplayCoreDriver {
  using SDisplayCoreDriver::SDisplayCoreDriver;
  // Exposes the protected scheduler_ so the test can clear it and inspect it after fetchChanges.
  UpdateScheduler& scheduler() { return scheduler_; }
};

class MirrorCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x = std::make_unique<os::testing::Xvfb>(
        std::initializer_list<std::string>{"-screen", "0", "320x240x24"});
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    display = std::make_unique<SDisplay>(&owner, nullptr, false, x->display());
    display->start(&server);
  }
  // display is null when SetUp skipped the test.
  void TearDown() override {
    if (display) display->stop();
  }
  // The registry value the driver reads, -1 when missing.
  int attachValue() {
    os::RegKey key;
    key.open(os::RegRoot::localMachine, (std::string(mirror::kServiceKey) + "\\0001").c_str(),
             os::KEY_READ);
    return key.getIntOr(mirror::kAttachValue, -1);
  }

  testing::RecordingOwner owner;
  os::test::RegTestRoot registry;
  io::FdManager manager;
  std::unique_ptr<os::testing::Xvfb> x;
  testing::RecordingServer server;
  std::unique_ptr<SDisplay> display;
  FakeMirror driver;
};

TEST_F(MirrorCoreTest, AttachSignalFetchDetach) {
  {
    // Building the core attaches the driver; the closing brace destroys it, and the checks after
    // the block cover detaching.
    Core core(display->coreSource(), *display, driver);
    // Attached: registry value, display settings of the whole screen from "ConfigDriver", the
    // driver's event registered.
    EXPECT_EQ(attachValue(), 1);
    ASSERT_EQ(driver.modes.size(), 1u);
    EXPECT_EQ(driver.modes[0].device, "\\\\.\\DISPLAY4");
    EXPECT_STREQ(driver.modes[0].mode.deviceName.c_str(), "kivmirror");
    EXPECT_EQ(driver.modes[0].mode.rect, rfb::Rect(0, 0, 320, 240));
    EXPECT_EQ(driver.modes[0].mode.bitsPerPel, 32);
    EXPECT_EQ(driver.modes[0].thread, "ConfigDriver");
    EXPECT_EQ(driver.escapes, (std::vector<uint32_t>{mirror::kEscVersion, mirror::kEscAddEvent}));

    // The driver signals: the next update carries its changes, counts (2, 1), relative to the
    // attached area's corner.
    const int32_t buffer[] = {2, 1, 0, 10, 0, 10, 50, 60, 0, 0, 4, 4, 300, 200, 400, 300};
    driver.changes.assign(reinterpret_cast<const uint8_t*>(buffer),
                          reinterpret_cast<const uint8_t*>(buffer) + sizeof(buffer));
    ASSERT_EQ(eventfd_write(static_cast<int>(driver.eventHandle), 1), 0);
    const rfb::Region copied(rfb::Rect(0, 10, 50, 60));
    // Finds the update whose copied region is this buffer's, since the server may receive other
    // updates too.
    auto ours = [&]() -> const rfb::UpdateInfo* {
      for (const rfb::UpdateInfo& u : server.updates)
        if (u.copied == copied) return &u;
      return nullptr;
    };
    ASSERT_TRUE(runUntil(manager, [&] { return ours() != nullptr; }));
    EXPECT_EQ(ours()->copyDelta, rfb::Point(0, 10));
    EXPECT_EQ(
        ours()->changed,
        rfb::Region(rfb::Rect(0, 0, 4, 4)).united(rfb::Region(rfb::Rect(300, 200, 320, 240))));
    pollfd p{static_cast<int>(driver.eventHandle), POLLIN, 0};
    // A zero-timeout poll seeing nothing readable shows the core drained the eventfd's counter
    // when it fetched.
    EXPECT_EQ(poll(&p, 1, 0), 0);  // reset

    // Nothing waiting: nothing added.
    core.scheduler().clear();
    // The changes were already handed over, so the escape returns 0 bytes and nothing is
    // scheduled.
    core.fetchChanges();
    EXPECT_TRUE(core.scheduler().isEmpty());
    driver.fetchAnswer = -1;
    EXPECT_THROW(core.fetchChanges(), plat::SystemException);
    // Cleared so that the check after the block sees only the escapes made while detaching.
    driver.escapes.clear();
  }
  // Detached: event unregistered, statistics read, empty settings, registry value 0.
  EXPECT_EQ(driver.escapes,
            (std::vector<uint32_t>{mirror::kEscRemoveEvent, mirror::kEscStatistics}));
  ASSERT_EQ(driver.modes.size(), 2u);
  EXPECT_TRUE(driver.modes[1].mode.rect.isEmpty());
  EXPECT_EQ(attachValue(), 0);
}

// A core that cannot be made throws, and leaves the driver detached.
TEST_F(MirrorCoreTest, FailuresLeaveTheDriverDetached) {
  struct Case {
    const char* expected;
    std::function<void(FakeMirror&)> setup;
    bool attached;  // whether it got as far as attaching
  };
  // The first two fail before attaching, so no settings change is made. The last two fail after
  // attaching, so an attach and an empty detach are both expected.
  const Case cases[] = {
      {"Kiv Mirror Driver not found", [](FakeMirror& f) { f.devices.pop_back(); }, false},
      {"Kiv Mirror Driver unsupported on this platform",
       [](FakeMirror& f) { f.isSupported = false; }, false},
      {"Kiv Mirror Driver is too old", [](FakeMirror& f) { f.version = 0x107FFFF; }, true},
      {"Kiv Mirror Driver add event failed", [](FakeMirror& f) { f.addEventAnswer = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh fake per case, so modes counts only that case's calls.
    FakeMirror f;
    c.setup(f);
    try {
      Core core(display->coreSource(), *display, f);
      ADD_FAILURE() << "made";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.expected);
    }
    EXPECT_EQ(f.modes.size(), c.attached ? 2u : 0u);
    if (c.attached) {
      EXPECT_TRUE(f.modes[1].mode.rect.isEmpty());
      EXPECT_EQ(attachValue(), 0);
    }
  }
}

// This platform has no mirror driver.
TEST_F(MirrorCoreTest, NoDriverHere) {
  try {
    // Built without a FakeMirror, the core is expected to fail with the not-found message on this
    // platform.
    Core core(display->coreSource(), *display);
    ADD_FAILURE() << "made";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Kiv Mirror Driver not found");
  }
}

}  // namespace
}  // namespace svr
