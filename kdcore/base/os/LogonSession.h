// Programs started for an account named with its password run inside a PAM session opened for
// them, as su and login do it.
//
// PAM cannot run between fork and exec of a process with threads, and some modules move the
// calling process into the new session; so the session is held by a keeper, a small process of
// its own: the application's own program in its keeper mode, named with setLogonSessionKeeper.
// The keeper authenticates the account, establishes its credentials, opens the session, starts
// the program as the account (its groups, then its gid and uid) with the session's variables
// over its environment, forwards SIGTERM, SIGINT and SIGHUP to it, and once it ended closes
// the session, deletes the credentials and ends with the program's exit code (128 + the signal
// for a killed one). The program dies with its keeper.
//
// The request, the password with it, reaches the keeper in an anonymous memory file on its
// descriptor 3, never on its command line or in its environment, and is wiped once read. The
// keeper answers on descriptor 4 before anything else: started, refused (wrong password or
// account) or failed with an errno. Log source "LogonSession".

#pragma once

#include <os/ProcessHandle.h>
#include <os/Session.h>

#include <plat/MBuf.h>
#include <plat/String.h>

#include <vector>

namespace os {

// The keeper: an absolute program path and the argument that puts it in its keeper mode.
// Without one, starts with a password are refused.
void setLogonSessionKeeper(const char* program, const char* modeArg);
// The PAM service of logons with a password: "login" unless set (tests use their own).
void setLogonPamService(const char* service);
plat::String logonPamService();

// What the caller asks of the keeper.
struct LogonRequest {
  plat::String service;
  plat::String user;
  plat::SecureString password;
  std::vector<plat::String> args;
  // The program's environment before PAM's variables; without one, the keeper's own.
  bool hasEnvironment = false;
  EnvironmentBlock environment;

  plat::SecretBytes encode() const;
  // False for anything but a whole request.
  bool decode(const unsigned char* data, size_t len);
};

// Starts args as the account (split as UserDomain does) inside a new PAM session and returns
// the keeper's handle once the program runs. env: the program's environment (null: the
// account's own with withProfile, else this process's). SystemException
// "CreateProcessWithLogonW": EACCES for an unknown account or a wrong password, EPERM when
// this process may not start programs as the account or PAM refused the session, the start's
// errno otherwise, EPROTO when the keeper ended without an answer; plat::Exception when no
// keeper is set.
ProcessHandle startInLogonSession(const char* accountName, const char* password,
                                  const std::vector<plat::String>& args,
                                  const EnvironmentBlock* env, bool withProfile);

// The keeper mode's main: returns the program's exit code, or 127 when it was never started.
int logonSessionKeeperMain();

}  // namespace os
