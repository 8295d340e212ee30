// A private X server for one test: Xvfb on a free display (-displayfd), stopped with the object
// (and killed with the test's process, should that end first).
// Tests that need a display make one and skip when Xvfb is not installed:
//
//   os::testing::Xvfb x({"-screen", "0", "1280x800x24"});
//   if (!x.ok()) GTEST_SKIP() << x.error();
//   x.run("xsetroot -solid red");  // a command with DISPLAY set to this server
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace os::testing {

class Xvfb {
 public:
  // Arguments after the display options, e.g. {"-screen", "0", "640x480x24", "+xinerama"}.
  explicit Xvfb(std::initializer_list<std::string> args = {"-screen", "0", "1280x800x24"}) {
    int fds[2];
    // The write end is inherited by Xvfb, which writes its display number there.
    if (pipe(fds) != 0 || fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-nolisten", "tcp",        "-noreset"};
    argv.insert(argv.end(), args);
    std::vector<char*> cargv;
    for (std::string& a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The server dies with the thread that made it, also when the test ends without running
      // its destructors (a sanitizer's report), and keeps none of the test's output open: ctest
      // waits for that to close.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp("Xvfb", cargv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      error_ = "fork failed";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) {
      int status = 0;
      // Exit code 127: the exec failed.
      if (waitpid(pid_, &status, WNOHANG) == pid_ && WIFEXITED(status) &&
          WEXITSTATUS(status) == 127) {
        pid_ = -1;
        error_ = "Xvfb is not installed";
      } else {
        error_ = "Xvfb did not start";
      }
      return;
    }
    display_ = ":" + number;
  }

  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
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
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace os::testing
