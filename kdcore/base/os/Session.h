// Sessions, the accounts programs run as, elevation, user environments and logon.
//
// A session is a logind session where logind runs; where it does not (containers, CI) there is
// exactly one session, the console, which is active. Numeric logind ids are used as they are
// ("c1"-style ids by their number). The account a program is started as is a UserToken: a uid
// with its primary group and name. Starting a program as another account needs root; a logon
// with a password goes through PAM. "Elevated" means running as root.

#pragma once

#include <plat/String.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace os {

// An account name split into user and domain: "domain\user"; "user@domain" keeps the whole
// text as user and no domain; a bare name has no domain (null, or "" when the parameter
// _MissingDomainNull is false).
struct UserDomain {
  explicit UserDomain(const char* accountName);
  plat::String user;
  plat::String domain;
};

// The split name has a non-empty domain.
bool accountHasDomain(const char* accountName);

// The account to start a program as.
struct UserToken {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  plat::String name;
  bool valid() const { return uid != static_cast<uid_t>(-1); }
  // The account of a uid from the user database; invalid when it has no entry.
  static UserToken forUid(uid_t uid);
  static UserToken forName(const char* name);
};

inline constexpr uint32_t kConsoleSession = 1;

// Connect states, by their values on the wire and in logs.
enum SessionConnectState : int {
  kSessionActive = 0,
  kSessionConnected = 1,
  kSessionConnectQuery = 2,
  kSessionShadow = 3,
  kSessionDisconnected = 4,
  kSessionIdle = 5,
  kSessionListen = 6,
  kSessionReset = 7,
  kSessionDown = 8,
  kSessionInit = 9,
};

// A receiver of session events: the event (1 console connect, 2 console disconnect, 3 remote
// connect, 4 remote disconnect, 5 logon, 6 logoff, 7 lock, 8 unlock) and the session's id.
class UserSessionEventHandler {
 public:
  virtual void sessionEvent(uint32_t event, uint32_t sessionId) = 0;

 protected:
  virtual ~UserSessionEventHandler() = default;
};

// logind is there to ask (the system was booted with systemd).
bool haveLogind();

// The session of a process (-1: this one); SystemException "ProcessIdToSessionId" when the
// process has none. Without logind every process is in the console session.
uint32_t getSessionId(pid_t pid = -1);
// This process's session, found once and kept.
uint32_t getOwnSessionId();
// The seat or terminal of a session ("Console" for the console without logind); SystemException
// "WTSQuerySessionInformationW" for a session that does not exist.
plat::String getSessionStationName(uint32_t sessionId);
// A session's state; a session that does not exist, or a failed query, is logged and reads as
// kSessionDown.
int getSessionConnectState(uint32_t sessionId);
// Only an active or connected session counts: a missing one, or a failed query, does not.
bool isSessionConnected(uint32_t sessionId);
// The session with the seat's display, or kConsoleSession without logind; ~0u when none is.
uint32_t getActiveConsoleSession();

// The user of a session. A process running as root gets the session's user (invalid when the
// session has none, logged); any other process its own account.
UserToken getSessionUserToken(uint32_t sessionId);
// The X display of a session (logind's Display; without logind this process's DISPLAY); null
// when it has none.
plat::String getSessionDisplay(uint32_t sessionId);
// This process's own account, to start programs in another session with.
UserToken duplicateTokenForSession(uint32_t sessionId);

// The process does not run as root.
bool processNeedsElevation();
// False when _noRelaunch is set, else processNeedsElevation.
bool shouldRelaunchElevated();
// Starts this program again elevated, with "-_noRelaunch" inserted at position of its own
// arguments; false when the elevation was declined.
bool relaunchElevated(int position);
bool fromGui();

// The environment of a user's programs ("NAME=value" texts): HOME, USER, LOGNAME, SHELL and
// PATH from the user database, XDG_RUNTIME_DIR when the user has one, and this process's
// DISPLAY, XAUTHORITY and LANG. SystemException "CreateEnvironmentBlock" for an unknown user.
using EnvironmentBlock = std::vector<plat::String>;
EnvironmentBlock createEnvironmentBlock(const UserToken& token);

// Checks an account's password through PAM (the service of logonPamService, os/LogonSession.h)
// and returns the account; an invalid token without a name. SystemException "LogonUser" when
// the account is unknown or the password is wrong (EACCES), or PAM fails otherwise. logonType
// and provider are not used here.
UserToken logonUser(const char* accountName, const char* password, int logonType = 2,
                    int provider = 0);

// Names for log lines.
const char* sessionStateName(int state);
const char* sessionEventName(uint32_t event);

}  // namespace os
