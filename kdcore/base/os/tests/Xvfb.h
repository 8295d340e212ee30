// A private X server for one test: Xvfb on a free display (-displayfd), stopped with the object.
// Tests that need a display make one and skip when Xvfb is not installed:
//
//   os::testing::Xvfb x({"-screen", "0", "1280x800x24"});
//   if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
//   x.run("xsetroot -solid red");  // a command with DISPLAY set to this server
#pragma once

#include <plat/tests/Child.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace os::testing {

class Xvfb {
 public:
  // Arguments after the display options, e.g. {"-screen", "0", "640x480x24", "+xinerama"}.
  explicit Xvfb(std::initializer_list<std::string> args = {"-screen", "0", "1280x800x24"}) {
    // It writes its display number to its standard output.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), args);
    plat::test::Child::Options options;
    options.err = "/dev/null";
    options.stopSignal = SIGTERM;
    child_ = std::make_unique<plat::test::Child>(argv, options);
    const std::string number = child_->readLine(plat::test::kWaitCapMs);
    if (number.empty()) {
      error_ = child_->stop() == 127 ? "Xvfb is not installed" : "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
  }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  const char* display() const { return display_.c_str(); }

  // Runs a shell command with DISPLAY set to this server; its exit status.
  int run(const std::string& command) const {
    int status = system(("export DISPLAY=" + display_ + "; " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same, giving what the command wrote to its standard output.
  std::string output(const std::string& command) const {
    std::string out;
    FILE* p = popen(("export DISPLAY=" + display_ + "; " + command).c_str(), "r");
    if (!p) return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
    return out;
  }

 private:
  std::unique_ptr<plat::test::Child> child_;
  std::string display_;
  std::string error_;
};

}  // namespace os::testing
