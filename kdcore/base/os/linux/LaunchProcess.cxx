#include <os/LaunchProcess.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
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

// Only async-signal-safe calls between fork and exec: everything is prepared before.
[[noreturn]] void childBody(int errorFd, char* const* argv, char* const* envp, bool switchUser,
                            const UserToken& token, const gid_t* groups, int groupCount) {
  auto fail = [errorFd](int err) {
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
  // Nothing but the standard descriptors (and the error channel, closed by exec) goes along.
  if (errorFd > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(errorFd - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(errorFd + 1), ~0u, 0u);
  if (switchUser) {
    if (setgroups(static_cast<size_t>(groupCount), groups) != 0) fail(errno);
    if (setresgid(token.gid, token.gid, token.gid) != 0) fail(errno);
    if (setresuid(token.uid, token.uid, token.uid) != 0) fail(errno);
  }
  execve(argv[0], argv, envp);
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
                           const UserToken& token, const char* callName) {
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
  bool switchUser = token.valid() && token.uid != geteuid();
  gid_t groups[256];
  int groupCount = 256;
  if (switchUser) {
    // Another account's start needs root.
    if (geteuid() != 0) throw plat::SystemException(callName, EPERM);
    if (getgrouplist(token.name.c_str(), token.gid, groups, &groupCount) < 0) groupCount = 256;
  }

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) throw plat::SystemException(callName, errno);
  pid_t pid = fork();
  if (pid == 0)
    childBody(errorPipe[1], argv.data(), env ? envv.data() : environ, switchUser, token, groups,
              groupCount);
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
