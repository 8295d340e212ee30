#include <os/ProcessHandle.h>

#include <plat/ChildEnd.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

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

// Children given up without waiting: collected by later handles so none stays a zombie.
std::mutex detachedLock;
std::vector<pid_t> detached;

// The program name of a child that ended but is not reaped yet (a zombie keeps its name).
std::string programName(pid_t pid) {
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  return name;
}

// Logs and notes a child's crash; status is its wait status.
void reportCrash(pid_t pid, int status, const char* name) {
  if (!plat::isCrash(status)) return;
  handleLog.error("child %lu (%s) crashed: %s", static_cast<unsigned long>(pid), name,
                  plat::describeEnd(status).c_str());
  plat::noteChildCrash(name, pid, status);
}

void reapDetached() {
  std::lock_guard<std::mutex> lock(detachedLock);
  std::erase_if(detached, [](pid_t pid) {
    const std::string name = programName(pid);
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) reportCrash(pid, status, name.c_str());
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid) : pid_(pid) {
  reapDetached();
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
    if (valid()) {
      try {
        wait(nullptr, -1);
      } catch (const plat::Exception& e) {
        handleLog.error("%s", e.str());
      }
    }
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    sentSignal_ = std::exchange(other.sentSignal_, 0);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (!valid()) return;
  try {
    wait(nullptr, -1);
  } catch (const plat::Exception& e) {
    // The child is given up either way; its descriptor closes with the handle.
    handleLog.error("child %d: %s", static_cast<int>(pid_), e.str());
  }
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
  if (!WIFSIGNALED(status) || WTERMSIG(status) != std::exchange(sentSignal_, 0))
    reportCrash(pid, status, program.c_str());
  int code = exitCodeOf(status);
  if (code != 0)
    handleLog.debug("child %lu (%s) exited with return code %d", static_cast<unsigned long>(pid),
                    name ? name : "<unknown>", code);
  if (exitCode) *exitCode = code;
  return true;
}

void ProcessHandle::close() {
  if (valid()) {
    std::lock_guard<std::mutex> lock(detachedLock);
    detached.push_back(pid_);
  }
  pid_ = -1;
  pidfd_.close();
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
