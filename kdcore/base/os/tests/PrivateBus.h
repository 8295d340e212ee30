// A private message bus (dbus-daemon) standing in for the system or the session bus while a test
// runs: the environment names it for the test's life, and the daemon ends with the object (or
// with the test, should it die).
//
//   plat::test::TempDir dir;
//   os::testing::PrivateBus bus(dir.path(), os::testing::PrivateBus::Session);
//   if (!bus.ok()) GTEST_SKIP() << plat::test::needsTool("dbus-daemon");
#pragma once

#include <signal.h>

#include <cstdlib>
#include <string>

#include <plat/tests/Child.h>

namespace os::testing {

class PrivateBus {
 public:
  enum Kind { System, Session };

  PrivateBus(const std::string& dir, Kind kind)
      : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=unix:path=" + dir + "/bus", "--print-address=1"},
                plat::test::Child::Options{.stopSignal = SIGTERM}),
        variable_(kind == System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
    // The address, once it listens.
    address_ = daemon_.readLine();
    if (address_.empty()) return;
    const char* previous = getenv(variable_);
    hadPrevious_ = previous != nullptr;
    if (previous) previous_ = previous;
    setenv(variable_, address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (address_.empty()) return;
    if (hadPrevious_)
      setenv(variable_, previous_.c_str(), 1);
    else
      unsetenv(variable_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  plat::test::Child daemon_;
  const char* variable_;
  std::string address_;
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace os::testing
