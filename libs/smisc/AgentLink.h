// What the server application needs of the desktop agent's side: the desktop its core serves,
// the channel to the agent process, and the manager that launches and supervises the agent. The
// agent's own library provides the real one; tests use a fake.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace io {
class MsgIpc;
}
namespace plat {
class Configuration;
}
namespace svr {
class SDesktop;
}

namespace smisc {

class AgentLink {
 public:
  class Callback {
   public:
    // An agent connected to the desktop's channel (true) or went away (false).
    virtual void agentConnected(AgentLink* link, bool connected) = 0;
    // The system refuses to start an agent for good; none is started any more.
    virtual void agentUnlaunchable(AgentLink* link, const plat::Exception& e) {}

   protected:
    virtual ~Callback() = default;
  };

  virtual ~AgentLink() = default;
  virtual svr::SDesktop* desktop() = 0;
  virtual io::MsgIpc* agentIpc() = 0;
  virtual void setCallback(Callback* callback) = 0;
  // The agent's command line: program, then arguments.
  virtual void setCommandLine(const std::vector<plat::String>& args) = 0;
  // The desktop forwards changes of every parameter of group to the agent.
  virtual void setParameterGroup(plat::Configuration* group) {}
  // launchNow false: the first launch happens on the loop, failures are retried.
  virtual void start(bool launchNow) = 0;
  // Service mode: a session event (logon 5, logoff 6, lock 7, unlock 8, console connect 1...).
  virtual void sessionEvent(uint32_t event, uint32_t sessionId) {}
  // The session the agent runs in; -1 when none.
  virtual int sessionId() const { return -1; }
};

}  // namespace smisc
