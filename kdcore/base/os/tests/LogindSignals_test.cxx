/*
 * Tests that os::logindSignals turns login manager signals on a bus into calls on its callback.
 * The first test starts a private bus of the System kind, runs a Python script that takes the
 * login manager's name and sends PrepareForSleep and PrepareForShutdown signals, then pumps the
 * event manager until three calls are recorded or ten seconds pass. The second test points the
 * system bus address at a socket nobody listens on and checks that the event manager is left with
 * nothing to watch.
 */
#include <os/LoginSignals.h>

#include <os/tests/PrivateBus.h>

#include <plat/EventManager.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The login manager's side: owns its name and sends the signals given as arguments.
const char* const kLogind = R"(
import sys
import dbus
bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name('org.freedesktop.login1')
for signal in sys.argv[2:]:
    member, value = signal.split('=')
    msg = dbus.lowlevel.SignalMessage('/org/freedesktop/login1',
                                      'org.freedesktop.login1.Manager', member)
    msg.append(value == '1', signature='b')
    bus.send_message(msg)
bus.flush()
)";

// Keeps each callback as one word naming the signal and its boolean, in arrival order, so a single
// vector comparison checks both which calls came and in what order.
struct Recorder : os::LoginSignals::Callback {
  void prepareForSleep(bool s) override { seen.push_back(s ? "sleep" : "wake"); }
  void prepareForShutdown(bool s) override { seen.push_back(s ? "shutdown" : "no shutdown"); }
  std::vector<std::string> seen;
};

TEST(LogindSignals, SleepAndShutdownComeFromTheBus) {
  if (plat::test::runPeer("/usr/bin/python3 -c 'import dbus'").status != 0)
    GTEST_SKIP() << plat::test::needsTool("python3-dbus");
  plat::test::TempDir dir;
  os::testing::PrivateBus bus(dir.path(), os::testing::PrivateBus::System);
  if (!bus.ok()) GTEST_SKIP() << plat::test::needsTool("dbus-daemon (it did not start)");

  plat::EventManager events;
  Recorder recorder;
  std::unique_ptr<os::LoginSignals> signals = os::logindSignals(&recorder);
  // The script takes the bus address first, then member=value pairs; only "1" sends true, so
  // PrepareForSleep=0 arrives as prepareForSleep(false) and is recorded as "wake".
  plat::test::python(kLogind, {},
                     bus.address() + " PrepareForSleep=1 PrepareForSleep=0 PrepareForShutdown=1");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each getMessage waits at most 50 ms, so the count is rechecked at that pace until all three
  // signals arrive or the ten-second limit ends the loop.
  while (recorder.seen.size() < 3 && std::chrono::steady_clock::now() < end)
    events.getMessage(nullptr, 50);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"sleep", "wake", "shutdown"}));
}

TEST(LogindSignals, WithoutABusNothingIsReported) {
  plat::test::TempDir dir;
  // The address names a path in a fresh temporary directory, so no bus can be reached there; the
  // variable is unset at the end so later tests see the usual system bus again.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  plat::EventManager events;
  Recorder recorder;
  std::unique_ptr<os::LoginSignals> signals = os::logindSignals(&recorder);
  // A count of zero shows the failed connection registered no handle with the event manager.
  EXPECT_EQ(events.handleCount(), 0u);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
