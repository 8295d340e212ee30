/*
 * Starts one child process by one of four routes, chosen in launch from the configuration: the
 * desktop's opener or pkexec through launchViaShell, spawnProcess as a token's account or as this
 * process, or startInLogonSession for an account named with its password. The started child's
 * ProcessHandle stays in handle_ until the detach level closes it or monitor hands it over.
 * waitForExit, setDetachLevel and monitor all work on that one handle, so they make sense only
 * after launch. A launcher starts at most once.
 */
#include <os/LaunchProcess.h>

#include <os/LogonSession.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/path.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("LaunchProcess");

// LOGON_WITH_PROFILE: the account's own environment rather than ours.
constexpr int kLogonWithProfile = 1;

// The errors of a start, looked up by value, first match first.
const struct {
  int value;
  const char* name;
} kShellErrors[] = {
    {0, "OUT_OF_MEM_OR_RESOURCES"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {11, "ERROR_BAD_FORMAT"},
    {5, "SE_ERR_ACCESSDENIED"},
    {27, "SE_ERR_ASSOCINCOMPLETE"},
    {30, "SE_ERR_DDEBUSY"},
    {29, "SE_ERR_DDEFAIL"},
    {28, "SE_ERR_DDETIMEOUT"},
    {32, "SE_ERR_DLLNOTFOUND"},
    {2, "SE_ERR_FNF"},
    {31, "SE_ERR_NOASSOC"},
    {8, "SE_ERR_OOM"},
    {3, "SE_ERR_PNF"},
    {26, "SE_ERR_SHARE"},
};

}  // namespace

// Quotes the arguments from index first on; a first at or past the end gives an empty string.
plat::String LaunchProcess::quotedCommandLine(const std::vector<plat::String>& args, size_t first) {
  plat::DString text;
  for (size_t i = first; i < args.size(); ++i)
    text.appendQuotedArg(args[i].c_str());
  return plat::String(text.c_str());
}

// A linear scan where the first match wins, so a value listed twice always gets its earlier name:
// 2 gives "ERROR_FILE_NOT_FOUND", never "SE_ERR_FNF". An unlisted value such as 99 gives "99".
plat::String LaunchProcess::shellErrorName(int value) {
  for (const auto& e : kShellErrors)
    if (e.value == value) return plat::String(e.name);
  return plat::strFormat("%d", value);
}

LaunchProcess::LaunchProcess(const Config& cfg) : cfg_(cfg) {}

LaunchProcess::~LaunchProcess() {
  if (cfg_.dl >= 1) handle_.close();
  // dl 0: the handle collects a child that ended as it goes.
}

bool LaunchProcess::launch() {
  PLAT_ASSERT(!used_);
  PLAT_ASSERT(!cfg_.args.empty() && plat::isAbsolutePath(cfg_.args[0].c_str()));
  used_ = true;
  // The shell elevates only when no account is named; an elevated start for a named account goes
  // through the logon route below and is waited for.
  if (cfg_.elevate && processNeedsElevation() && cfg_.userName.isNull())
    return launchViaShell("runas");
  if (cfg_.shellOpen) return launchViaShell("open");

  vlog.debug("Launching %s", quotedCommandLine(cfg_.args, 0).c_str());
  if (cfg_.userToken.valid()) {
    vlog.debug("  using CreateProcessAsUser");
    // own stays in scope until spawnProcess returns, so env never points at a destroyed block.
    EnvironmentBlock own;
    const EnvironmentBlock* env = cfg_.environment;
    if (!env) {
      own = createEnvironmentBlock(cfg_.userToken);
      env = &own;
    }
    handle_ = spawnProcess(cfg_.args, env, cfg_.userToken, "CreateProcessAsUser");
  } else if (!cfg_.userName.isNull()) {
    vlog.debug("  using CreateProcessWithLogonW for %s", cfg_.userName.c_str());
    handle_ = startInLogonSession(
        cfg_.userName.c_str(), cfg_.password.c_str(), cfg_.args, cfg_.environment,
        (plat::params::createProcessWithLogonFlags.getValue() & kLogonWithProfile) != 0);
  } else {
    vlog.debug("  using CreateProcess");
    handle_ = spawnProcess(cfg_.args, cfg_.environment, UserToken(), "CreateProcess");
  }
  vlog.debug("Process id %d", static_cast<int>(handle_.pid()));
  if (cfg_.dl == 2) handle_.close();

  // Waits with no time limit and judges the start by the child's exit code, so launch returns only
  // after that child has ended.
  if (!cfg_.userName.isNull() && cfg_.elevate) {
    if (!handle_.valid()) throw plat::Exception("LaunchProcess: process detached or not started");
    int code = -1;
    handle_.wait(&code, -1, cfg_.args[0].c_str());
    return code == 0;
  }
  return true;
}

bool LaunchProcess::waitForExit(int* exitCode, int ms) {
  if (!handle_.valid()) throw plat::Exception("LaunchProcess: process detached or not started");
  return handle_.wait(exitCode, ms, cfg_.args.empty() ? nullptr : cfg_.args[0].c_str());
}

void LaunchProcess::setDetachLevel(int level) {
  // The detach level may only rise; at 2 the handle is closed at once, as launch does.
  PLAT_ASSERT_MSG(level >= cfg_.dl, "dl >= cfg.dl");
  cfg_.dl = level;
  if (level == 2) handle_.close();
}

ProcessMonitor* LaunchProcess::monitor(ProcessMonitor::Callback* callback) {
  if (!handle_.valid()) throw plat::Exception("LaunchProcess: process detached or not started");
  // At level 2 the destructor closes only the moved-from handle. The caller owns the returned
  // monitor.
  cfg_.dl = 2;
  return new ProcessMonitor(std::move(handle_), callback, cfg_.args[0].c_str());
}

}  // namespace os
