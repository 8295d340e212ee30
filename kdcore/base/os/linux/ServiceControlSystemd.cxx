/*
 * Manages services through systemd. Unit files are written under /etc/systemd/system, and every
 * query or action runs the systemctl program, capturing its standard output through a pipe and
 * returning its exit code. state maps the ActiveState text to service states, and start and stop
 * queue jobs without waiting for them. create and setConfig write the unit, reload the daemon,
 * then enable or disable the unit by its start type.
 */
#include <os/ServiceControl.h>

#include <os/LaunchProcess.h>
#include <os/Service.h>
#include <os/linux/UnitFileScm.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("ServiceControl");

constexpr const char* kUnitFolder = "/etc/systemd/system";

plat::String systemctl() {
  return findSystemProgram("systemctl");
}

// Runs systemctl with args and returns its exit code; out receives its standard output.
int runSystemctl(std::vector<std::string> args, std::string* out = nullptr) {
  plat::String progPath = systemctl();
  const char* prog = progPath.c_str();
  // A program that cannot be found comes back as a null string and is reported as ENOENT.
  if (!prog) throw plat::SystemException("systemctl", ENOENT);
  args.insert(args.begin(), prog);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the copy dup2'd onto fd 1, so the read
  // loop sees end of file once systemctl exits.
  if (pipe2(fds, O_CLOEXEC) != 0) throw plat::SystemException("pipe", errno);
  plat::Handle readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd(), 1);
  pid_t pid;
  int err = posix_spawn(&pid, prog, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err) throw plat::SystemException("systemctl", err);
  // The parent's write end must be closed before reading, otherwise read would never return 0.
  writeEnd.close();
  char buf[512];
  ssize_t n;
  // Output is drained before waitpid, so a child filling the pipe cannot stall. EINTR retries; any
  // other read error just ends the loop.
  while ((n = read(readEnd.fd(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && out) out->append(buf, static_cast<size_t>(n));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal is reported as exit code 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void checked(std::vector<std::string> args) {
  // Any non-zero exit code becomes EIO; systemctl's output is discarded.
  if (runSystemctl(std::move(args)) != 0) throw plat::SystemException("systemctl", EIO);
}

class SystemdScmBackend : public UnitFileScmBackend {
 public:
  SystemdScmBackend() : UnitFileScmBackend(kUnitFolder) {}

  uint32_t state(const char* name) override {
    std::string out;
    runSystemctl({"show", "-p", "ActiveState", "--value", unitName(name)}, &out);
    // Trailing newlines and spaces are stripped, so "active\n" compares as "active".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
      out.pop_back();
    if (out == "active" || out == "reloading") return kServiceRunning;
    if (out == "activating") return kServiceStartPending;
    if (out == "deactivating") return kServiceStopPending;
    // Any other text, such as "inactive", "failed" or empty output, counts as stopped; the exit
    // code of show is not checked.
    return kServiceStopped;
  }

  void create(const char* name, const ServiceConfig& config) override { write(name, config); }

  ServiceConfig config(const char* name) override {
    return parseServiceUnit(readFile(unitPath(name)).c_str());
  }

  void setConfig(const char* name, const ServiceConfig& config) override { write(name, config); }

  void secure(const char* name) override {
    // O_NOFOLLOW makes open fail on a symbolic link, and fchown and fchmod act on the opened file,
    // leaving it owned by root with mode 0644.
    plat::Handle fd(::open(unitPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || fchown(fd.fd(), 0, 0) != 0 || fchmod(fd.fd(), 0644) != 0)
      throw plat::SystemException("chmod", errno);
  }

  bool start(const char* name) override {
    // Only the running state refuses a start; activating or stop pending still queues one.
    if (state(name) == kServiceRunning) return false;
    checked({"start", "--no-block", unitName(name)});
    return true;
  }

  bool stop(const char* name) override {
    if (state(name) == kServiceStopped) return false;
    checked({"stop", "--no-block", unitName(name)});
    return true;
  }

  void remove(const char* name) override {
    // The exit code of disable is ignored, so a unit that was never enabled is still removed.
    runSystemctl({"disable", unitName(name)});
    if (!plat::tryRemoveFileAt(AT_FDCWD, unitPath(name).c_str()))
      throw plat::SystemException("unlink", errno);
    checked({"daemon-reload"});
  }

 private:
  bool reachable() override {
    // The /run/systemd/system directory exists only while systemd is the running init, and
    // systemctl must also be found.
    if (systemctl().isNull() || access("/run/systemd/system", F_OK) != 0) {
      errno = ENOENT;  // systemd does not run here
      return false;
    }
    return true;
  }

  void write(const char* name, const ServiceConfig& config) {
    writeFile(unitPath(name), serviceUnitText(config).c_str());
    checked({"daemon-reload"});
    // Runs after daemon-reload, so systemctl acts on the unit text just written.
    checked({config.startType == kServiceAutoStart ? "enable" : "disable", unitName(name)});
  }
};

}  // namespace

std::unique_ptr<ScmBackend> makeSystemdScmBackend() {
  return std::make_unique<SystemdScmBackend>();
}

}  // namespace os
