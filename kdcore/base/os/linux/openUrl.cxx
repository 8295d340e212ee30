#include <os/openUrl.h>

#include <os/Sid.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/String.h>
#include <plat/Threading.h>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("openUrl");

// Long enough for an opener that hands the link to a running browser; an opener still running
// after it holds a browser it started itself.
constexpr int kOpenerWaitMs = 3000;

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The exit status of the child once it has ended, or -1 while it runs; a child killed by a
// signal counts as failed.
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

// Waits up to waitMs for the child to end; its status, or -1 when it still runs.
int waitExit(pid_t pid, int waitMs) {
  int64_t deadline = monotonicMs() + waitMs;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = pollExit(pid);
    int64_t left = deadline - monotonicMs();
    if (status >= 0 || left <= 0) {
      if (fd >= 0) close(fd);
      return status;
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      timespec ts{0, 10 * 1000000};
      nanosleep(&ts, nullptr);
    }
  }
}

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

// Waits for an opener that outlived the wait, so that it leaves no zombie.
class ChildReaper : public plat::Thread {
 public:
  explicit ChildReaper(pid_t pid) : Thread("OpenUrlReaper"), pid_(pid) {}
  ~ChildReaper() override { join(); }

 protected:
  void run() override {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_;
};

const char* findOpener() {
  for (const char* path : {"/usr/local/bin/xdg-open", "/usr/bin/xdg-open"})
    if (access(path, X_OK) == 0) return path;
  return "/usr/bin/xdg-open";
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

bool runUrlOpener(const char* program, const char* url, int waitMs) {
  SpawnAttributes spawn;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(url), nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, program, spawn.actions(), spawn.attr(), argv, environ);
  if (err) throw plat::SystemException("posix_spawn", err);
  int status = waitExit(pid, waitMs);
  if (status >= 0) return status == 0;
  auto* reaper = new ChildReaper(pid);
  reaper->start();
  reaper->detach();
  return true;
}

bool openUrl(const char* url) {
  const char* shown = url ? url : "";
  bool opened = false;
  // The service (root) never opens links.
  if (!isProcessAdmin() && isWebUrl(url)) {
    try {
      opened = runUrlOpener(findOpener(), url, kOpenerWaitMs);
    } catch (const plat::Exception& e) {
      vlog.error("Cannot start the link opener: %s", e.str());
    }
  }
  if (opened)
    vlog.debug("Opened url: %s", shown);
  else
    vlog.debug("Failed to open url: %s", shown);
  return opened;
}

}  // namespace os
