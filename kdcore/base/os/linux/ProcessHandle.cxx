#include <os/ProcessHandle.h>

#include <plat/ChildEnd.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

namespace os {

namespace {

plat::LogSrc handleLog("ProcessHandle");
plat::LogSrc monitorLog("ProcessMonitor");

// The program name of a child that ended but is not reaped yet (a zombie keeps its name).
std::string programName(pid_t pid) {
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  return name;
}

// Logs and notes a child's crash; status is its wait status, sentSignal the signal its handle
// sent (an end by that one is no crash).
void reportCrash(pid_t pid, int status, int sentSignal, const char* name) {
  if (!plat::isCrash(status) || (WIFSIGNALED(status) && WTERMSIG(status) == sentSignal)) return;
  handleLog.error("child %lu (%s) crashed: %s", static_cast<unsigned long>(pid), name,
                  plat::describeEnd(status).c_str());
  plat::noteChildCrash(name, pid, status);
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void logExitCode(pid_t pid, int code, const char* name) {
  if (code != 0)
    handleLog.debug("child %lu (%s) exited with return code %d", static_cast<unsigned long>(pid),
                    name ? name : "<unknown>", code);
}

// Collects the children that handles gave up while they ran, so that none stays a zombie and a
// crash among them is still noted; their owners never wait for them. One thread per process,
// started with the first such child, sleeps in poll on their process descriptors.
class Reaper : public plat::ThreadRunner {
 public:
  // Throws SystemException "eventfd" or "pthread_create" (the next call tries again).
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  void adopt(pid_t pid, plat::Handle pidfd, int sentSignal) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      orphans_.push_back(Orphan{pid, std::move(pidfd), sentSignal});
    }
    wake_.set();
  }

  ~Reaper() override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.set();
    // A forked copy that ends through exit has no such thread to join.
    if (getpid() == owner_)
      thread_.join();
    else
      thread_.terminate(0);
  }

 private:
  struct Orphan {
    pid_t pid;
    plat::Handle pidfd;
    int sentSignal;
  };

  Reaper() { thread_.start(); }

  void run(plat::Thread*) override {
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) return;
        fds.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        for (const Orphan& o : orphans_)
          fds.push_back(pollfd{o.pidfd.fd(), POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        handleLog.error("%s", plat::SystemException("poll", errno).str());
        return;
      }
      if (fds[0].revents) wake_.reset();
      // Only this thread removes orphans and others only append: the first ones match fds.
      std::lock_guard<std::mutex> lock(lock_);
      for (size_t i = fds.size() - 1; i > 0; --i)
        if (fds[i].revents && collect(orphans_[i - 1]))
          orphans_.erase(orphans_.begin() + static_cast<long>(i - 1));
    }
  }

  // True once the child is gone: reaped here, or by someone else.
  static bool collect(const Orphan& o) {
    const std::string name = programName(o.pid);
    int status = 0;
    const pid_t got = waitpid(o.pid, &status, WNOHANG);
    if (got == o.pid) {
      reportCrash(o.pid, status, o.sentSignal, name.c_str());
      logExitCode(o.pid, exitCodeOf(status), name.c_str());
    }
    return got == o.pid || (got < 0 && errno == ECHILD);
  }

  std::mutex lock_;
  std::vector<Orphan> orphans_;
  bool stopping_ = false;
  plat::Event wake_;
  const pid_t owner_ = getpid();
  plat::Thread thread_{"ChildReaper", this};
};

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid) {
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd_.valid()) {
    int err = errno;
    pid_ = -1;
    throw plat::SystemException("pidfd_open", err);
  }
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      sentSignal_(std::exchange(other.sentSignal_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    sentSignal_ = std::exchange(other.sentSignal_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  release();
}

void ProcessHandle::release() noexcept {
  if (!valid()) return;
  try {
    if (wait(nullptr, 0)) return;
    handleLog.debug("child %lu still runs: it is reaped once it ends",
                    static_cast<unsigned long>(pid_));
  } catch (const plat::Exception& e) {
    handleLog.error("child %d: %s", static_cast<int>(pid_), e.str());
  }
  close();
}

bool ProcessHandle::wait(int* exitCode, int ms, const char* name) {
  if (!valid()) return false;
  pollfd p{pidfd_.fd(), POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms < 0 ? -1 : ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw plat::SystemException("WaitForSingleObject", errno);
  if (r == 0) return false;
  const std::string program = name && *name ? std::string(name) : programName(pid_);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  pid_t pid = std::exchange(pid_, -1);
  pidfd_.close();
  if (got != pid) throw plat::SystemException("GetExitCodeProcess", errno);
  reportCrash(pid, status, std::exchange(sentSignal_, 0), program.c_str());
  int code = exitCodeOf(status);
  logExitCode(pid, code, name);
  if (exitCode) *exitCode = code;
  return true;
}

void ProcessHandle::close() {
  if (valid()) {
    try {
      Reaper::instance().adopt(pid_, std::move(pidfd_), sentSignal_);
    } catch (const plat::Exception& e) {
      handleLog.error("child %d is left unreaped: %s", static_cast<int>(pid_), e.str());
    }
  }
  pid_ = -1;
  pidfd_.close();
  sentSignal_ = 0;
}

void ProcessHandle::kill(int signal) {
  if (!valid()) throw plat::SystemException("TerminateProcess", ESRCH);
  if (syscall(SYS_pidfd_send_signal, pidfd_.fd(), signal, nullptr, 0) != 0)
    throw plat::SystemException("TerminateProcess", errno);
  sentSignal_ = signal;
}

ProcessMonitor::ProcessMonitor(ProcessHandle handle, Callback* callback, const char* name)
    : handle_(std::move(handle)), callback_(callback), name_(name ? name : "") {
  if (handle_.valid()) plat::EventManager::current().setHandler(handle_.fd(), this);
}

ProcessMonitor::~ProcessMonitor() {
  if (eventManager() && handle_.valid()) eventManager()->setHandler(handle_.fd(), nullptr);
}

void ProcessMonitor::processEvent(int handle) {
  if (eventManager()) eventManager()->setHandler(handle, nullptr);
  try {
    int code = 0;
    if (handle_.wait(&code, 0, name_.c_str()) && callback_) callback_->processExited(this, code);
  } catch (const plat::Exception& e) {
    monitorLog.error("%s", e.str());
  }
}

void ProcessMonitor::terminate(int) {
  if (eventManager() && handle_.valid()) eventManager()->setHandler(handle_.fd(), nullptr);
  try {
    handle_.kill(SIGKILL);
    handle_.wait(nullptr, -1, name_.c_str());
  } catch (const plat::Exception& e) {
    monitorLog.error("Terminate exception: %s", e.str());
  }
}

}  // namespace os
