// Loop and message helpers for the tests of local channels.

#pragma once

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <plat/time.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace os::test {

// Runs the thread's loop until done() holds or ms pass; false on time-out.
inline bool runUntil(io::FdManager& manager, const std::function<bool()>& done, int ms = 20000) {
  int64_t deadline = plat::monotonicNow() + int64_t(ms) * 10000;
  while (!done()) {
    if (plat::monotonicNow() > deadline) return false;
    manager.getMessage(nullptr, 10);
  }
  return true;
}

// Records every message as (name, text) where the body is one string.
struct Recorder : io::MsgIpc::Reader {
  std::vector<std::pair<std::string, std::string>> got;
  int changes = 0;
  std::function<void(const char*, io::MsgIpc&)> after;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override {
    plat::String text = body.readString(1 << 20, false);
    got.emplace_back(name, std::string(text.c_str() ? text.c_str() : ""));
    if (after) after(name, ipc);
    return true;
  }
  void ipcConnectionChanged(io::MsgIpc&) override { ++changes; }
};

struct ClosedFlag : io::MsgIpc::Callback {
  int closed = 0;
  void msgIpcClosed(io::MsgIpc&) override { ++closed; }
};

inline void send(io::MsgIpc& ipc, const char* name, const std::string& text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(static_cast<uint32_t>(text.size()));
  os.writeBytes(text.data(), static_cast<int>(text.size()));
  os.endMsg(true);
}

// A child process with its standard output on a pipe; killed and reaped when destroyed.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::vector<int>& keepFds = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Inherited descriptors lose close-on-exec when duplicated onto themselves.
    for (int fd : keepFds)
      posix_spawn_file_actions_adddup2(&actions, fd, fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), ::environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output without its newline; "" at the end or after ms.
  std::string readLine(int ms = 30000) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 || read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  // The exit status, or -1 when it did not end normally.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() { return pid_ > 0 && !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

}  // namespace os::test
