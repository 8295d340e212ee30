// A peer program that a test runs beside itself (a server, a viewer, a reference
// implementation): started with an argument vector (no shell unless asked for), its standard
// output on a pipe that the test reads line by line (or in a file), and stopped and reaped when
// the object goes. The program also dies with the thread that started it, should the test crash
// or be killed: a parent-death signal is set before it runs.

#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <plat/ChildEnd.h>
#include <plat/tests/Eventually.h>

#include <gtest/gtest.h>

namespace plat::test {

class Child {
 public:
  struct Options {
    std::vector<int> keepFds;  // descriptors the program inherits as they are
    std::string out;           // a file its standard output is appended to; empty: a pipe
    std::string err;           // a file its standard error is appended to; empty: the test's own
    bool ownGroup = false;     // its own process group, signalled whole (a shell's children)
    int stopSignal = SIGKILL;  // what stop(), the destructor and the test's death send
  };

  // argv[0] is found on $PATH when it has no '/'.
  explicit Child(const std::vector<std::string>& argv, const std::vector<int>& keepFds = {})
      : Child(argv, Options{keepFds}) {}
  Child(const std::vector<std::string>& argv, const Options& options)
      : name_(nameOf(argv)), stopSignal_(options.stopSignal), group_(options.ownGroup) {
    int out[2] = {-1, -1};
    if (options.out.empty() && pipe2(out, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork: between fork and exec it may only
    // make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, stopSignal_) != 0 || getppid() != parent) _exit(127);
      if (group_) setpgid(0, 0);
      if (!redirect(1, options.out, out[1]) || !redirect(2, options.err, -1)) _exit(127);
      // Inherited descriptors lose close-on-exec.
      for (int fd : options.keepFds)
        fcntl(fd, F_SETFD, 0);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (group_ && pid_ > 0) setpgid(pid_, pid_);
    if (out[1] >= 0) close(out[1]);
    out_ = out[0];
    if (pid_ < 0 && out_ >= 0) {
      close(out_);
      out_ = -1;
    }
  }
  ~Child() {
    stop();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The argument vector of a shell command line, run as "exec command".
  static std::vector<std::string> shell(const std::string& command) {
    return {"/bin/sh", "-c", "exec " + command};
  }

  // Whether the program was started (it may have ended since, or failed to execute: status 127).
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of its output without the newline (and a carriage return before it); false
  // at the end of the output or after ms of silence, with what came of the line in *line.
  bool nextLine(std::string* line, int ms = kWaitCapMs) {
    line->clear();
    char c;
    while (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 || read(out_, &c, 1) != 1) return false;
      if (c == '\n') {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      *line += c;
    }
    return false;
  }
  // The same, "" at the end.
  std::string readLine(int ms = kWaitCapMs) {
    std::string line;
    nextLine(&line, ms);
    return line;
  }

  // Stops reading its output: what it writes from now on fails as a broken pipe.
  void closeOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  // Waits for its end: its exit status, -1 when it did not end normally.
  int wait() {
    if (pid_ > 0 && !reaped_) reap(0);
    return exitStatus();
  }
  // Without waiting: true once it ended (or never started), its exit status in *status.
  bool ended(int* status = nullptr) {
    if (pid_ > 0 && !reaped_) reap(WNOHANG);
    if (status) *status = exitStatus();
    return pid_ <= 0 || reaped_;
  }
  bool running() { return !ended(); }
  // Sends the stop signal unless it ended, then waits: the exit status as wait() gives it.
  int stop() {
    if (pid_ > 0 && !reaped_ && kill(group_ ? -pid_ : pid_, stopSignal_) == 0)
      sentSignal_ = stopSignal_;
    return wait();
  }

 private:
  static bool redirect(int target, const std::string& file, int pipeEnd) {
    int fd = pipeEnd;
    if (fd < 0) {
      if (file.empty()) return true;
      fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) return false;
    }
    return dup2(fd, target) == target;
  }
  static std::string nameOf(const std::vector<std::string>& argv) {
    if (argv.size() == 3 && argv[0] == "/bin/sh" && argv[1] == "-c") return argv[2];
    return argv.empty() ? std::string() : argv[0];
  }
  void reap(int flags) {
    int status = 0;
    if (waitpid(pid_, &status, flags) != pid_) return;
    reaped_ = true;
    status_ = status;
    if (plat::isCrash(status) && WTERMSIG(status) != sentSignal_)
      ADD_FAILURE() << name_ << " (pid " << pid_ << ") crashed: " << plat::describeEnd(status);
  }
  int exitStatus() const { return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

  std::string name_;
  pid_t pid_ = -1;
  int out_ = -1;
  int stopSignal_;
  int sentSignal_ = 0;
  bool group_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace plat::test
