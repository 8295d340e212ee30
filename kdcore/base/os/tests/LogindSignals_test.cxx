#include <os/LoginSignals.h>

#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A private message bus standing in for the system bus while the test runs.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) : socket_(dir + "/bus") {
    std::string address = "--address=unix:path=" + socket_;
    const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                          "--nopidfile", address.c_str(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pid_ = -1;
      return;
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(socket_.c_str(), &st) != 0; ++i)
      usleep(10000);
    previous_ = getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str() + strlen("--address="), 1);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    if (previous_.empty())
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const {
    struct stat st;
    return pid_ > 0 && stat(socket_.c_str(), &st) == 0;
  }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
  std::string previous_;
};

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

struct Recorder : os::LoginSignals::Callback {
  void prepareForSleep(bool s) override { seen.push_back(s ? "sleep" : "wake"); }
  void prepareForShutdown(bool s) override { seen.push_back(s ? "shutdown" : "no shutdown"); }
  std::vector<std::string> seen;
};

TEST(LogindSignals, SleepAndShutdownComeFromTheBus) {
  if (plat::test::runPeer("/usr/bin/python3 -c 'import dbus'").status != 0)
    GTEST_SKIP() << "python3-dbus is not installed";
  plat::test::TempDir dir;
  PrivateBus bus(dir.path());
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon did not start";

  plat::EventManager events;
  Recorder recorder;
  std::unique_ptr<os::LoginSignals> signals = os::logindSignals(&recorder);
  plat::test::python(kLogind, {},
                     bus.address() + " PrepareForSleep=1 PrepareForSleep=0 PrepareForShutdown=1");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.seen.size() < 3 && std::chrono::steady_clock::now() < end)
    events.getMessage(nullptr, 50);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"sleep", "wake", "shutdown"}));
}

TEST(LogindSignals, WithoutABusNothingIsReported) {
  plat::test::TempDir dir;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  plat::EventManager events;
  Recorder recorder;
  std::unique_ptr<os::LoginSignals> signals = os::logindSignals(&recorder);
  EXPECT_EQ(events.handleCount(), 0u);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
