#include <os/LaunchProcess.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("LaunchProcess");

// An elevation helper that has not ended by then is prompting or already runs the program.
constexpr int kDeclineWaitMs = 2000;
// pkexec's codes for "not authorised" and "the prompt was dismissed".
constexpr int kPkexecNotAuthorised = 127;
constexpr int kPkexecDismissed = 126;

constexpr size_t kMaxPassFds = 8;

// What the child is given, prepared before the fork.
struct ChildSetup {
  char* const* argv;
  char* const* envp;
  bool switchUser;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;  // null: keep this process's
  int groupCount;
  const int* passFds;
  int passCount;
  pid_t parent;  // the process the child dies with, or 0
};

// Only async-signal-safe calls between fork and exec: everything is prepared before.
[[noreturn]] void childBody(int errorFd, const ChildSetup& c) {
  auto fail = [&errorFd](int err) {
    ssize_t ignored = write(errorFd, &err, sizeof err);
    (void)ignored;
    _exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 0) < 0) fail(errno);
  // Passed descriptors move to 3, 4, ... by way of copies above them, so that none overwrites
  // another or the error channel on its way.
  const int firstFree = 3 + c.passCount;
  int moved = fcntl(errorFd, F_DUPFD_CLOEXEC, firstFree);
  if (moved < 0) fail(errno);
  errorFd = moved;
  int copies[kMaxPassFds];
  for (int i = 0; i < c.passCount; ++i)
    if ((copies[i] = fcntl(c.passFds[i], F_DUPFD_CLOEXEC, firstFree)) < 0) fail(errno);
  for (int i = 0; i < c.passCount; ++i)
    if (dup2(copies[i], 3 + i) < 0) fail(errno);
  // Nothing else but the standard descriptors (and the error channel, closed by exec) goes along.
  if (errorFd > firstFree)
    syscall(SYS_close_range, static_cast<unsigned>(firstFree), static_cast<unsigned>(errorFd - 1),
            0u);
  syscall(SYS_close_range, static_cast<unsigned>(errorFd + 1), ~0u, 0u);
  if (c.switchUser) {
    if (c.groups && setgroups(static_cast<size_t>(c.groupCount), c.groups) != 0) fail(errno);
    if (setresgid(c.gid, c.gid, c.gid) != 0) fail(errno);
    if (setresuid(c.uid, c.uid, c.uid) != 0) fail(errno);
  }
  // After the change of account, which clears it; a parent gone before is caught here.
  if (c.parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != c.parent)) fail(ESRCH);
  execve(c.argv[0], c.argv, c.envp);
  fail(errno);
  _exit(127);
}

// The start error's value in the shell's table.
int shellErrorOf(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
      return 8;
    case ENOEXEC:
      return 11;
    default:
      return err;
  }
}

}  // namespace

plat::String findSystemProgram(const char* name) {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    plat::String path = plat::strFormat("%s/%s", folder, name);
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return plat::String();
}

ProcessHandle spawnProcess(const std::vector<plat::String>& args, const EnvironmentBlock* env,
                           const UserToken& token, const char* callName,
                           const SpawnOptions& options) {
  std::vector<char*> argv;
  for (const plat::String& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envv;
  if (env) {
    for (const plat::String& e : *env)
      envv.push_back(const_cast<char*>(e.c_str()));
    envv.push_back(nullptr);
  }
  ChildSetup setup{};
  setup.argv = argv.data();
  setup.envp = env ? envv.data() : environ;
  setup.switchUser = token.valid() && token.uid != geteuid();
  setup.uid = token.uid;
  setup.gid = token.gid;
  setup.passFds = options.passFds.data();
  setup.passCount = static_cast<int>(options.passFds.size());
  setup.parent = options.dieWithParent ? getpid() : 0;
  PLAT_ASSERT(options.passFds.size() <= kMaxPassFds);
  gid_t groups[256];
  int groupCount = 256;
  if (setup.switchUser) {
    // Another account's start needs root.
    if (geteuid() != 0) throw plat::SystemException(callName, EPERM);
    if (!options.keepGroups) {
      if (getgrouplist(token.name.c_str(), token.gid, groups, &groupCount) < 0) groupCount = 256;
      setup.groups = groups;
      setup.groupCount = groupCount;
    }
  }

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) throw plat::SystemException(callName, errno);
  pid_t pid = fork();
  if (pid == 0) childBody(errorPipe[1], setup);
  int forkErr = errno;
  ::close(errorPipe[1]);
  if (pid < 0) {
    ::close(errorPipe[0]);
    throw plat::SystemException(callName, forkErr);
  }
  ProcessHandle handle;
  try {
    handle = ProcessHandle(pid);
  } catch (...) {
    ::close(errorPipe[0]);
    throw;
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = read(errorPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (n > 0) {
    handle.wait(nullptr, -1);
    throw plat::SystemException(callName, childErr ? childErr : EIO);
  }
  return handle;
}

bool LaunchProcess::launchViaShell(const char* verb) {
  plat::String params = quotedCommandLine(cfg_.args, 1);
  vlog.debug("Launching via shell %s %s %s", verb, cfg_.args[0].c_str(), params.c_str());
  bool runas = strcmp(verb, "runas") == 0;
  plat::String helperPath = findSystemProgram(runas ? "pkexec" : "xdg-open");
  const char* helper = helperPath.c_str();
  if (!helper) {
    if (runas) {
      vlog.info("pkexec is missing: elevation is not supported here");
      return false;
    }
    throw plat::Exception("ShellExecute(%s, %s) failed [%s]", verb, cfg_.args[0].c_str(),
                          shellErrorName(2).c_str());
  }
  std::vector<plat::String> argv{plat::String(helper)};
  if (runas)
    argv.insert(argv.end(), cfg_.args.begin(), cfg_.args.end());
  else
    argv.push_back(cfg_.args[0]);  // the opener takes one file or URL
  ProcessHandle child;
  try {
    child = spawnProcess(argv, nullptr, UserToken(), "ShellExecute");
  } catch (const plat::SystemException& e) {
    throw plat::Exception("ShellExecute(%s, %s) failed [%s]", verb, cfg_.args[0].c_str(),
                          shellErrorName(shellErrorOf(e.errorCode)).c_str());
  }
  if (runas) {
    int code = 0;
    if (child.wait(&code, kDeclineWaitMs, helper) &&
        (code == kPkexecNotAuthorised || code == kPkexecDismissed))
      return false;
  }
  child.close();
  return true;
}

}  // namespace os
