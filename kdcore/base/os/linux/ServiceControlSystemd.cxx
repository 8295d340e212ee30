#include <os/ServiceControl.h>

#include <os/LaunchProcess.h>
#include <os/Service.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  if (!prog) throw plat::SystemException("systemctl", ENOENT);
  args.insert(args.begin(), prog);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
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
  writeEnd.close();
  char buf[512];
  ssize_t n;
  while ((n = read(readEnd.fd(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && out) out->append(buf, static_cast<size_t>(n));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void checked(std::vector<std::string> args) {
  if (runSystemctl(std::move(args)) != 0) throw plat::SystemException("systemctl", EIO);
}

std::string unitName(const char* name) {
  return std::string(name) + ".service";
}

std::string unitPath(const char* name) {
  return std::string(kUnitFolder) + "/" + unitName(name);
}

class SystemdScmBackend : public ScmBackend {
 public:
  bool open(bool forChanges) override {
    if (systemctl().isNull() || access("/run/systemd/system", F_OK) != 0) {
      errno = ENOENT;  // systemd does not run here
      return false;
    }
    if (forChanges && geteuid() != 0) {
      errno = EACCES;
      return false;
    }
    return true;
  }

  bool exists(const char* name) override {
    struct stat st;
    return lstat(unitPath(name).c_str(), &st) == 0;
  }

  uint32_t state(const char* name) override {
    std::string out;
    runSystemctl({"show", "-p", "ActiveState", "--value", unitName(name)}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
      out.pop_back();
    if (out == "active" || out == "reloading") return kServiceRunning;
    if (out == "activating") return kServiceStartPending;
    if (out == "deactivating") return kServiceStopPending;
    return kServiceStopped;
  }

  void create(const char* name, const ServiceConfig& config) override { write(name, config); }

  ServiceConfig config(const char* name) override {
    plat::Handle fd(::open(unitPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) throw plat::SystemException("open", errno);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd.fd(), buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    return parseServiceUnit(text.c_str());
  }

  void setConfig(const char* name, const ServiceConfig& config) override { write(name, config); }

  void secure(const char* name) override {
    plat::Handle fd(::open(unitPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || fchown(fd.fd(), 0, 0) != 0 || fchmod(fd.fd(), 0644) != 0)
      throw plat::SystemException("chmod", errno);
  }

  bool start(const char* name) override {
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
    runSystemctl({"disable", unitName(name)});
    if (unlink(unitPath(name).c_str()) != 0 && errno != ENOENT)
      throw plat::SystemException("unlink", errno);
    checked({"daemon-reload"});
  }

  void sleep(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }

 private:
  // The unit is written beside itself and renamed over, root's and readable by all.
  void write(const char* name, const ServiceConfig& config) {
    plat::String text = serviceUnitText(config);
    std::string path = unitPath(name), tmp = path + ".tmp";
    plat::Handle fd(
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) throw plat::SystemException("open", errno);
    size_t len = strlen(text.c_str());
    if (::write(fd.fd(), text.c_str(), len) != static_cast<ssize_t>(len) || fsync(fd.fd()) != 0 ||
        rename(tmp.c_str(), path.c_str()) != 0) {
      int err = errno;
      unlink(tmp.c_str());
      throw plat::SystemException("write", err);
    }
    checked({"daemon-reload"});
    checked({config.startType == kServiceAutoStart ? "enable" : "disable", unitName(name)});
  }
};

}  // namespace

std::unique_ptr<ScmBackend> makeSystemdScmBackend() {
  return std::make_unique<SystemdScmBackend>();
}

}  // namespace os
