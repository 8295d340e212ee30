/*
 * Answers session and account queries on Linux. When systemd-logind is present, sessions are
 * logind sessions whose names, like "3" or "c1", map to numeric ids, and station, state, user and
 * display come from sd-login. Without logind, only kConsoleSession exists and answers come from
 * this process itself. Users are resolved through the reentrant passwd lookups into UserToken
 * values, which also build environment blocks and pass PAM-checked logons. Failures throw
 * SystemException with an operation name and an errno value.
 */
#include <os/Session.h>

#include <os/ExePath.h>
#include <os/LaunchProcess.h>
#include <os/LogonSession.h>
#include <os/linux/PamLogon.h>

#include <plat/BaseParameters.h>
#include <plat/CmdLine.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace os {

namespace {

plat::LogSrc vlog("SessionId");

struct Passwd {
  passwd pw{};
  // Holds the strings that pw points into, so pw is only usable while this buffer lives; tokenOf
  // copies the name out.
  char buf[4096];
  bool found = false;
};

bool lookupUid(uid_t uid, Passwd& out) {
  passwd* result = nullptr;
  // found requires both a successful call and an entry, since a missing user gives return 0 with a
  // null result.
  out.found = getpwuid_r(uid, &out.pw, out.buf, sizeof out.buf, &result) == 0 && result;
  return out.found;
}

bool lookupName(const char* name, Passwd& out) {
  passwd* result = nullptr;
  // A null name counts as not found.
  out.found = name && getpwnam_r(name, &out.pw, out.buf, sizeof out.buf, &result) == 0 && result;
  return out.found;
}

UserToken tokenOf(const Passwd& p) {
  UserToken t;
  t.uid = p.pw.pw_uid;
  t.gid = p.pw.pw_gid;
  t.name = plat::String(p.pw.pw_name);
  return t;
}

// logind names sessions "3" or "c1"; the number is the id.
bool parseSessionName(const char* name, uint32_t* id) {
  const char* p = name;
  // Leading non-digits are skipped, then the rest must be all digits. "c1" gives 1, "3" gives 3,
  // and "c1x" is rejected. Values above 0xFFFFFFFE are refused, keeping ~0u free as the "no
  // session" value of getActiveConsoleSession.
  while (*p && (*p < '0' || *p > '9'))
    ++p;
  if (!*p) return false;
  char* end;
  unsigned long v = strtoul(p, &end, 10);
  if (*end || v > 0xFFFFFFFEul) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// The logind name of a session id, or null when there is none.
plat::String sessionName(uint32_t id) {
  char** names = nullptr;
  // sd_get_sessions returns the count or a negative error; on error the loop does not run. Every
  // name is freed, including those after a match.
  int n = sd_get_sessions(&names);
  plat::String found;
  for (int i = 0; i < n; ++i) {
    uint32_t v;
    if (found.isNull() && parseSessionName(names[i], &v) && v == id) found = plat::String(names[i]);
    free(names[i]);
  }
  free(names);
  return found;
}

int stateFromText(const char* state) {
  if (strcmp(state, "active") == 0) return kSessionActive;
  if (strcmp(state, "online") == 0) return kSessionConnected;
  if (strcmp(state, "closing") == 0) return kSessionDisconnected;
  // Any other state text maps to down.
  return kSessionDown;
}

}  // namespace

UserDomain::UserDomain(const char* accountName) {
  // "DOM\\bob" splits into domain DOM and user bob, and "bob@x" leaves domain null. A plain "bob"
  // gets an empty domain, or a null one when missingDomainNull is set.
  const char* name = accountName ? accountName : "";
  if (const char* slash = strchr(name, '\\')) {
    domain = plat::String(name, static_cast<int>(slash - name));
    user = plat::String(slash + 1);
  } else {
    user = plat::String(name);
    if (!strchr(name, '@') && !plat::params::missingDomainNull.getValue())
      domain = plat::String("");
  }
}

bool accountHasDomain(const char* accountName) {
  UserDomain ud(accountName);
  // Only a non-empty domain counts, so a null domain and an empty one both mean none.
  return ud.domain.c_str() && ud.domain.c_str()[0];
}

UserToken UserToken::forUid(uid_t uid) {
  Passwd p;
  return lookupUid(uid, p) ? tokenOf(p) : UserToken();
}

UserToken UserToken::forName(const char* name) {
  Passwd p;
  return lookupName(name, p) ? tokenOf(p) : UserToken();
}

bool haveLogind() {
  return sd_booted() > 0 && access("/run/systemd/seats", F_OK) == 0;
}

uint32_t getSessionId(pid_t pid) {
  if (!haveLogind()) return kConsoleSession;
  char* name = nullptr;
  // A negative pid is passed as 0, which sd-login takes as the calling process.
  int r = sd_pid_get_session(pid < 0 ? 0 : pid, &name);
  if (r < 0) throw plat::SystemException("ProcessIdToSessionId", -r);
  uint32_t id = 0;
  bool ok = parseSessionName(name, &id);
  free(name);
  if (!ok) throw plat::SystemException("ProcessIdToSessionId", EINVAL);
  return id;
}

uint32_t getOwnSessionId() {
  static std::mutex lock;
  static bool known = false;
  static uint32_t id = 0;
  std::lock_guard<std::mutex> guard(lock);
  if (!known) {
    id = getSessionId(-1);  // a failure is tried again next time
    known = true;
  }
  return id;
}

plat::String getSessionStationName(uint32_t sessionId) {
  if (!haveLogind()) {
    if (sessionId == kConsoleSession) return plat::String("Console");
    throw plat::SystemException("WTSQuerySessionInformationW", ENOENT);
  }
  plat::String name = sessionName(sessionId);
  if (name.isNull()) throw plat::SystemException("WTSQuerySessionInformationW", ENOENT);
  char* text = nullptr;
  // The seat is tried first, then the tty; when both fail the station is an empty string, not an
  // error.
  if (sd_session_get_seat(name.c_str(), &text) < 0 && sd_session_get_tty(name.c_str(), &text) < 0)
    return plat::String("");
  plat::String out(text);
  free(text);
  return out;
}

int getSessionConnectState(uint32_t sessionId) {
  if (!haveLogind()) {
    if (sessionId == kConsoleSession) return kSessionActive;
    vlog.info("WTSQuerySessionInformationW: no session %u", sessionId);
    return kSessionDown;
  }
  plat::String name = sessionName(sessionId);
  char* state = nullptr;
  // An unknown session id goes down the same logging path as an sd-login error, as ENOENT.
  int r = name.isNull() ? -ENOENT : sd_session_get_state(name.c_str(), &state);
  if (r < 0) {
    vlog.info("%s", plat::SystemException("WTSQuerySessionInformationW", -r).str());
    return kSessionDown;
  }
  int value = stateFromText(state);
  free(state);
  return value;
}

bool isSessionConnected(uint32_t sessionId) {
  int state = getSessionConnectState(sessionId);
  return state == kSessionActive || state == kSessionConnected;
}

uint32_t getActiveConsoleSession() {
  if (!haveLogind()) return kConsoleSession;
  char* name = nullptr;
  uint32_t id = ~0u;
  // The active session on seat0. The result stays ~0u when there is no such seat, no active
  // session, or the name does not parse.
  if (sd_seat_get_active("seat0", &name, nullptr) >= 0) {
    if (!parseSessionName(name, &id)) id = ~0u;
    free(name);
  }
  return id;
}

UserToken getSessionUserToken(uint32_t sessionId) {
  // A non-root process answers with its own user whatever session is asked.
  if (geteuid() != 0) return UserToken::forUid(geteuid());
  // Without logind, the console session maps to this process's real uid.
  uid_t uid = getuid();
  if (haveLogind()) {
    plat::String name = sessionName(sessionId);
    int r = name.isNull() ? -ENOENT : sd_session_get_uid(name.c_str(), &uid);
    if (r < 0) {
      vlog.debug("WTSQueryUserToken fail %d", -r);
      return UserToken();
    }
  } else if (sessionId != kConsoleSession) {
    vlog.debug("WTSQueryUserToken fail %d", ENOENT);
    return UserToken();
  }
  return UserToken::forUid(uid);
}

plat::String getSessionDisplay(uint32_t sessionId) {
  if (!haveLogind()) {
    const char* display = getenv("DISPLAY");
    // The DISPLAY variable is returned only for the console session.
    return sessionId == kConsoleSession && display ? plat::String(display) : plat::String();
  }
  plat::String name = sessionName(sessionId);
  char* display = nullptr;
  if (name.isNull() || sd_session_get_display(name.c_str(), &display) < 0 || !display)
    return plat::String();
  plat::String result(display);
  free(display);
  return result;
}

UserToken duplicateTokenForSession(uint32_t) {
  // The session argument is ignored; the token is always that of the effective uid.
  UserToken t = UserToken::forUid(geteuid());
  if (!t.valid()) vlog.info("OpenProcessToken: no user database entry for uid %u", geteuid());
  return t;
}

bool processNeedsElevation() {
  return geteuid() != 0;
}

bool shouldRelaunchElevated() {
  return !plat::params::noRelaunch.getValue() && processNeedsElevation();
}

bool relaunchElevated(int position) {
  std::vector<plat::String> own;
  plat::parseProcessCmdLine(own, nullptr);
  LaunchProcess::Config cfg;
  cfg.args = std::move(own);
  plat::String exe = getModuleFileName(nullptr, true, false);
  // argv[0] is set to the module file name, so the elevated launch runs this same binary.
  if (cfg.args.empty())
    cfg.args.push_back(exe);
  else if (strcmp(cfg.args[0].c_str(), exe.c_str()) != 0)
    cfg.args[0] = exe;
  // The flag's position is clamped to [0, size]; for example, position 5 with 3 arguments inserts
  // at the end.
  size_t at = position < 0 ? 0 : static_cast<size_t>(position);
  if (at > cfg.args.size()) at = cfg.args.size();
  cfg.args.insert(cfg.args.begin() + static_cast<long>(at), plat::String("-_noRelaunch"));
  cfg.elevate = true;
  cfg.dl = 0;
  cfg.showWindow = false;
  cfg.newConsole = false;
  LaunchProcess launcher(cfg);
  return launcher.launch();
}

bool fromGui() {
  return plat::params::fromGui.getValue();
}

EnvironmentBlock createEnvironmentBlock(const UserToken& token) {
  Passwd p;
  if (!token.valid() || !lookupUid(token.uid, p))
    throw plat::SystemException("CreateEnvironmentBlock", ENOENT);
  EnvironmentBlock env;
  auto add = [&env](const char* name, const char* value) {
    // Null values are skipped, so an unset variable adds nothing.
    if (value) env.push_back(plat::strFormat("%s=%s", name, value));
  };
  add("HOME", p.pw.pw_dir);
  add("USER", p.pw.pw_name);
  add("LOGNAME", p.pw.pw_name);
  add("SHELL", p.pw.pw_shell && *p.pw.pw_shell ? p.pw.pw_shell : "/bin/sh");
  add("PATH", token.uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                             : "/usr/local/bin:/usr/bin:/bin");
  plat::String runtime = plat::strFormat("/run/user/%u", static_cast<unsigned>(token.uid));
  struct stat st;
  // XDG_RUNTIME_DIR is set only when the directory exists, is a directory, and is owned by the
  // user.
  if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == token.uid)
    add("XDG_RUNTIME_DIR", runtime.c_str());
  // These three come from this process's environment, not the user's.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "LANG"})
    add(name, getenv(name));
  return env;
}

UserToken logonUser(const char* accountName, const char* password, int, int) {
  // An empty or null account name gives an invalid token without throwing.
  if (!accountName || !*accountName) return UserToken();
  UserDomain ud(accountName);
  UserToken token = UserToken::forName(ud.user.c_str());
  if (!token.valid()) throw plat::SystemException("LogonUser", EACCES);
  bool accepted = false;
  // A SystemException from PAM counts as rejection, so PAM failures and wrong passwords both end
  // as EACCES.
  try {
    PamLogon pam(logonPamService().c_str(), ud.user.c_str(), password);
    accepted = pam.authenticate();
  } catch (const plat::SystemException&) {
  }
  if (!accepted) throw plat::SystemException("LogonUser", EACCES);
  return token;
}

const char* sessionStateName(int state) {
  static const char* const names[] = {"Active",       "Connected", "ConnectQuery", "Shadow",
                                      "Disconnected", "Idle",      "Listen",       "Reset",
                                      "Down",         "Init"};
  // Valid states are 0 to 9, one per name.
  return state >= 0 && state <= 9 ? names[state] : "UNKNOWN";
}

const char* sessionEventName(uint32_t event) {
  static const char* const names[] = {
      "CONSOLE_CONNECT",   "CONSOLE_DISCONNECT", "REMOTE_CONNECT",
      "REMOTE_DISCONNECT", "SESSION_LOGON",      "SESSION_LOGOFF",
      "SESSION_LOCK",      "SESSION_UNLOCK",     "SESSION_REMOTE_CONTROL"};
  // Events run from 1 to 9, so 5 gives SESSION_LOGON. The values 5 to 8 are the ones the systemd
  // service backend sends for logon, logoff, lock and unlock.
  return event >= 1 && event <= 9 ? names[event - 1] : "UNKNOWN";
}

}  // namespace os
