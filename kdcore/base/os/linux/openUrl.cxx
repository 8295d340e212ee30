#include <os/openUrl.h>

#include <os/LaunchProcess.h>
#include <os/Sid.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("openUrl");

// Long enough for an opener that hands the link to a running browser; an opener still running
// after it holds a browser it started itself.
constexpr int kOpenerWaitMs = 3000;

// The exit status of the child once it has ended (reaping it), or -1 while it runs; a child
// killed by a signal counts as failed.
int pollExit(pid_t pid) {
  int status;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  if (r < 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// One started opener, watched on its thread's loop until it ends; it deletes itself then, or
// when the loop's event manager goes away first.
class OpenerWatch : public plat::EventHandler, public plat::Timer::Callback {
 public:
  OpenerWatch(pid_t pid, int waitMs, std::function<void(bool)> done)
      : pid_(pid),
        pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))),
        done_(std::move(done)),
        timer_(this) {
    // Without it the child stays a zombie until this process ends.
    if (!pidfd_.valid()) throw plat::SystemException("pidfd_open", errno);
    plat::EventManager::current().setHandler(pidfd_.fd(), this);
    timer_.start(waitMs);
  }

  void processEvent(int handle) override {
    int status = pollExit(pid_);
    if (status < 0) return;  // not yet: the descriptor says so only once it ended
    report(status == 0);
    delete this;
  }
  void managerDestroyed() override { delete this; }
  void handleClosed(int handle) override { delete this; }

  bool timerFired(plat::Timer*) override {
    report(true);  // still running: it holds the browser
    return false;
  }

 private:
  void report(bool opened) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    timer_.stop();
    done(opened);
  }
  pid_t pid_;
  plat::Handle pidfd_;
  std::function<void(bool)> done_;
  plat::Timer timer_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
      sigaddset(&reset, s);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &reset);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

plat::String findOpener() {
  plat::String path = findSystemProgram("xdg-open");
  return path.isNull() ? plat::String("/usr/bin/xdg-open") : path;
}

}  // namespace

bool isWebUrl(const char* url) {
  const char* rest;
  if (plat::strStartsWithNoCase(url, "http://"))
    rest = url + 7;
  else if (plat::strStartsWithNoCase(url, "https://"))
    rest = url + 8;
  else
    return false;
  if (!*rest) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return true;
}

void runUrlOpener(const char* program, const char* url, int waitMs,
                  std::function<void(bool opened)> done) {
  // Before a child is started that nothing could watch.
  plat::EventManager::current();
  if (!plat::TimerManager::threadInstance()) throw plat::Exception("No TimerManager");
  SpawnAttributes spawn;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(url), nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, program, spawn.actions(), spawn.attr(), argv, environ);
  if (err) throw plat::SystemException("posix_spawn", err);
  new OpenerWatch(pid, waitMs, std::move(done));
}

bool openUrl(const char* url) {
  const char* shown = url ? url : "";
  // The service (root) never opens links.
  if (!isProcessAdmin() && isWebUrl(url)) {
    try {
      plat::String text(shown);
      runUrlOpener(findOpener().c_str(), url, kOpenerWaitMs, [text](bool opened) {
        if (opened)
          vlog.debug("Opened url: %s", text.c_str());
        else
          vlog.debug("Failed to open url: %s", text.c_str());
      });
      return true;
    } catch (const plat::Exception& e) {
      vlog.error("Cannot start the link opener: %s", e.str());
    }
  }
  vlog.debug("Failed to open url: %s", shown);
  return false;
}

void setDefaultDllDirectories() {}

bool isNotLocalSystem() {
  return !isProcessAdmin();
}

void runOpenUrlHelper(int argc, char** argv) {
  if (argc < 2 || !argv || !argv[1] || strcmp(argv[1], "-openUrlHelper") != 0) return;
  if (argc < 3 || !isNotLocalSystem() || !isWebUrl(argv[2])) _exit(1);
  SpawnAttributes spawn;
  plat::String openerPath = findOpener();
  const char* opener = openerPath.c_str();
  char* args[] = {const_cast<char*>(opener), argv[2], nullptr};
  pid_t pid;
  if (posix_spawn(&pid, opener, spawn.actions(), spawn.attr(), args, environ) != 0) _exit(1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
}

}  // namespace os
