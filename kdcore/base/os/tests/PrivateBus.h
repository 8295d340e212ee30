// A private message bus (dbus-daemon) standing in for the system or the session bus while a test
// runs: the environment names it for the test's life, and the daemon ends with the object.
//
//   plat::test::TempDir dir;
//   os::testing::PrivateBus bus(dir.path(), os::testing::PrivateBus::Session);
//   if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed";
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace os::testing {

class PrivateBus {
 public:
  enum Kind { System, Session };

  PrivateBus(const std::string& dir, Kind kind)
      : socket_(dir + "/bus"),
        variable_(kind == System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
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
    const char* previous = getenv(variable_);
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    setenv(variable_, address_().c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    if (hadPrevious_)
      setenv(variable_, previous_.c_str(), 1);
    else
      unsetenv(variable_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const {
    struct stat st;
    return pid_ > 0 && stat(socket_.c_str(), &st) == 0;
  }
  std::string address() const { return address_(); }

 private:
  std::string address_() const { return "unix:path=" + socket_; }

  std::string socket_;
  const char* variable_;
  pid_t pid_ = -1;
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace os::testing
