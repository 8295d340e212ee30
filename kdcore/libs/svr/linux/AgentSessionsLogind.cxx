// The service's agent goes into a logind session as its user, with the session's X display.
// logind does not know the display's authority file: the user's usual places are tried.

#include <svr/AgentMgr.h>

#include <plat/Exception.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace svr {

namespace {

plat::String xauthorityOf(const os::UserToken& token, const os::EnvironmentBlock& env) {
  std::string home;
  for (const plat::String& e : env)
    if (strncmp(e.c_str(), "HOME=", 5) == 0) home = e.c_str() + 5;
  std::string candidates[] = {
      "/run/user/" + std::to_string(token.uid) + "/gdm/Xauthority",
      home.empty() ? std::string() : home + "/.Xauthority",
  };
  for (const std::string& c : candidates)
    if (!c.empty() && access(c.c_str(), F_OK) == 0) return plat::String(c.c_str());
  return plat::String();
}

void setVar(os::EnvironmentBlock& env, const char* name, const char* value) {
  size_t n = strlen(name);
  std::erase_if(env, [&](const plat::String& e) {
    return strncmp(e.c_str(), name, n) == 0 && e.c_str()[n] == '=';
  });
  if (value) env.emplace_back((std::string(name) + "=" + value).c_str());
}

class LogindSessions : public AgentSessions {
 public:
  // ~0u, which is kNone, when no session has the seat.
  uint32_t activeConsoleSession() override { return os::getActiveConsoleSession(); }

  AgentLaunchAs sessionUser(uint32_t sessionId) override {
    AgentLaunchAs as;
    as.token = os::getSessionUserToken(sessionId);
    if (!as.token.valid()) throw plat::Exception("session %u has no user", sessionId);
    plat::String display = os::getSessionDisplay(sessionId);
    if (display.empty()) throw plat::Exception("session %u has no display", sessionId);
    as.environment = os::createEnvironmentBlock(as.token);
    setVar(as.environment, "DISPLAY", display.c_str());
    plat::String xauth = xauthorityOf(as.token, as.environment);
    setVar(as.environment, "XAUTHORITY", xauth.c_str());
    return as;
  }
};

}  // namespace

AgentSessions& AgentSessions::system() {
  static LogindSessions sessions;
  return sessions;
}

}  // namespace svr
