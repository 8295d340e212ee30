// Starting one child process and holding it.
//
// Every way the program starts programs goes through here: a plain start (helpers), a start as
// a given account (the service starting a program for the desktop user), as an account named
// with its password (in a PAM session of its own, os/LogonSession.h), an elevated start
// ("runas", through pkexec) and an "open" through the desktop's opener. The program is started
// with its argument vector, never through a shell. Log source "LaunchProcess".

#pragma once

#include <os/ProcessHandle.h>
#include <os/Session.h>

#include <plat/String.h>

#include <vector>

namespace os {

class LaunchProcess {
 public:
  struct Config {
    // args[0] is the program, an absolute path.
    std::vector<plat::String> args;
    // 0: releasing the launcher collects the child if it ended, else lets it go to be reaped
    // once it ends (os/ProcessHandle.h): the owner never waits; 1: it only lets the child go; 2:
    // the child is let go right after the start.
    int dl = 0;
    bool elevate = false;
    plat::SecureString userName;
    plat::SecureString password;
    // Placed after the launch pipe's name by the pipe launcher; ignored here.
    std::vector<plat::String> trailingArgs;
    // How long the pipe launcher waits for the child to connect; ignored here. Tests on a loaded
    // machine wait longer.
    int connectTimeoutMs = 5000;
    // No windows or consoles are made here: a child without a new console reads /dev/null.
    bool showWindow = false;
    bool newConsole = false;
    bool shellOpen = false;
    // The account to start the program as; invalid: none.
    UserToken userToken;
    // The child's environment; null: inherited, or the account's own for userToken.
    const EnvironmentBlock* environment = nullptr;
  };

  explicit LaunchProcess(const Config& cfg);
  ~LaunchProcess();
  LaunchProcess(const LaunchProcess&) = delete;
  LaunchProcess& operator=(const LaunchProcess&) = delete;

  // Starts the child once. False when the elevation was declined, or when an elevated start as
  // a named account ended with a non-zero code. Errors throw SystemException "CreateProcess",
  // "CreateProcessAsUser" or "CreateProcessWithLogonW".
  bool launch();
  // "runas" (pkexec; declined when it is missing or no agent answers) or "open" (xdg-open).
  // Holds no process afterwards.
  bool launchViaShell(const char* verb);
  // Exception "LaunchProcess: process detached or not started" without a child.
  bool waitForExit(int* exitCode, int ms);
  void setDetachLevel(int level);
  ProcessMonitor* monitor(ProcessMonitor::Callback* callback);

  const Config& config() const { return cfg_; }
  pid_t pid() const { return handle_.pid(); }

  // The command line for logs: every argument quoted by the Windows rules.
  static plat::String quotedCommandLine(const std::vector<plat::String>& args, size_t first);
  // The name of a start error (value of the shell's error table), or its decimal value.
  static plat::String shellErrorName(int value);

 private:
  Config cfg_;
  bool used_ = false;
  ProcessHandle handle_;
};

// A program of the system by name, from /usr/local/bin, /usr/bin or /bin; null when none of
// them has it.
plat::String findSystemProgram(const char* name);

struct SpawnOptions {
  // Descriptors the child gets as 3, 4, ... in this order.
  std::vector<int> passFds;
  // The child keeps this process's supplementary groups instead of the account's from the user
  // database: a PAM session may have added some.
  bool keepGroups = false;
  // The child is killed when this process ends: a program kept in a logon session must not
  // outlive its keeper, which is what the caller holds and terminates.
  bool dieWithParent = false;
};

// Starts args (args[0] absolute) with the given environment (null: inherited) as token's
// account (invalid: this process's own). The child reads /dev/null and inherits only its
// standard output and error, and the options' descriptors. Throws SystemException(callName)
// with the errno of the failed step.
ProcessHandle spawnProcess(const std::vector<plat::String>& args, const EnvironmentBlock* env,
                           const UserToken& token, const char* callName,
                           const SpawnOptions& options = {});

}  // namespace os
