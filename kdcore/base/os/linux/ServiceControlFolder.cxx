/*
 * Manages services without a service manager. Unit files live in a folder, and start spawns the
 * unit's command line as a detached process. It records "pid starttime" in a .pid file beside the
 * unit. state, start and stop all decide "running" through runningPid, which compares that record
 * with /proc, so a later process reusing the number is not taken for the service. Unit text is
 * written and parsed by the UnitFileScmBackend helpers, and secure does nothing here.
 */
#include <os/ServiceControl.h>

#include <os/Service.h>
#include <os/linux/UnitFileScm.h>

#include <crypto/RandomStream.h>
#include <plat/CmdLine.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/FileAt.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("ServiceControl");

// The start time of a process in clock ticks (field 22 of its stat line); 0 when it is gone
// or a zombie, which counts as ended.
unsigned long long startTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in parentheses may itself contain ')' or spaces, so fields are read after the
  // last ')'. close + 2 skips it and the space after it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;
  std::string skip;
  // state was field 3, so fields 4 through 21 (18 of them) are discarded, leaving field 22 for
  // start.
  for (int i = 4; i < 22; ++i)
    fields >> skip;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

class FolderScmBackend : public UnitFileScmBackend {
 public:
  explicit FolderScmBackend(const char* folder) : UnitFileScmBackend(folder) {}

  uint32_t state(const char* name) override {
    return runningPid(name) > 0 ? kServiceRunning : kServiceStopped;
  }

  void create(const char* name, const ServiceConfig& config) override {
    writeFile(unitPath(name), serviceUnitText(config).c_str());
  }

  ServiceConfig config(const char* name) override {
    return parseServiceUnit(readFile(unitPath(name)).c_str());
  }

  void setConfig(const char* name, const ServiceConfig& config) override { create(name, config); }

  void secure(const char*) override {}

  bool start(const char* name) override {
    // An already running recorded process makes start return false rather than throw.
    if (runningPid(name) > 0) return false;
    std::vector<plat::String> args;
    // posix_spawn does no PATH search, so the first word of the command line is used as the
    // executable path as it stands.
    plat::parseCmdLine(args, config(name).commandLine.c_str());
    if (args.empty()) throw plat::SystemException("start", EINVAL);
    std::vector<char*> argv;
    for (const plat::String& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An invocation id, as systemd gives every unit it starts.
    crypto::RandomStream random;
    unsigned char id[16];
    random.readBytes(id, sizeof id);
    std::string invocation = "INVOCATION_ID=";
    for (unsigned char b : id) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      invocation += hex;
    }
    std::vector<char*> envp;
    // Inherited INVOCATION_ID and NOTIFY_SOCKET are dropped, so the child sees only the fresh id
    // and no notify socket. The systemd service backend's connect accepts either variable as its
    // sign of being started by a manager.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "INVOCATION_ID=", 14) != 0 &&
          std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
        envp.push_back(*e);
    envp.push_back(invocation.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // fds 0, 1 and 2 are opened on /dev/null: stdin read-only, stdout and stderr write-only.
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets its own session, so it is detached from this process's session and terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err) throw plat::SystemException("start", err);
    // For example "4242 123456\n". If the child has already exited, its start time reads 0, and
    // runningPid never counts a zero start as running.
    writeFile(pidPath(name), std::to_string(pid) + " " + std::to_string(startTimeOf(pid)) + "\n");
    vlog.info("service %s started as process %d", name, static_cast<int>(pid));
    return true;
  }

  bool stop(const char* name) override {
    const pid_t pid = runningPid(name);
    if (pid <= 0) return false;
    // Only SIGTERM is sent and there is no wait, so state can still report running right after
    // stop returns true.
    if (kill(pid, SIGTERM) != 0) throw plat::SystemException("stop", errno);
    return true;
  }

  void remove(const char* name) override {
    for (const std::string& path : {unitPath(name), pidPath(name)})
      if (!plat::tryRemoveFileAt(AT_FDCWD, path.c_str()))
        throw plat::SystemException("unlink", errno);
  }

 private:
  bool reachable() override {
    struct stat st;
    // The backend is usable as long as the folder exists.
    return stat(folder().c_str(), &st) == 0;
  }

  std::string pidPath(const char* name) const { return folder() + "/" + name + ".pid"; }

  // The service's process while it runs (the same process that was started, not a later one
  // with its number), else 0.
  pid_t runningPid(const char* name) {
    std::string text;
    try {
      text = readFile(pidPath(name));
    } catch (const plat::Exception&) {
      return 0;
    }
    long pid = 0;
    unsigned long long start = 0;
    // For text "4242 123456", pid 4242 counts as running only while /proc still reports start time
    // 123456 for it. Malformed text, a non-positive pid or a zero start all give 0.
    if (std::sscanf(text.c_str(), "%ld %llu", &pid, &start) != 2 || pid <= 0) return 0;
    return startTimeOf(static_cast<pid_t>(pid)) == start && start != 0 ? static_cast<pid_t>(pid)
                                                                       : 0;
  }
};

}  // namespace

std::unique_ptr<ScmBackend> makeFolderScmBackend(const char* folder) {
  return std::make_unique<FolderScmBackend>(folder);
}

}  // namespace os
