// The server process's application object: it owns the agent link and the one server core,
// ends the process when the core shuts down, learns when the agent connects, disconnects the
// viewers when the machine suspends, and publishes the capture-broken status event.

#pragma once

#include <smisc/AgentLink.h>

#include <score/KivServerCore.h>
#include <score/StatusDb.h>

#include <io/MsgIpc.h>
#include <os/PowerMonitor.h>

#include <memory>
#include <vector>

namespace smisc {

// Publishes "CaptureBroken" while the agent reports that capture fell back to polling.
class CaptureBrokenStatusIssue : private io::MsgIpc::Reader {
 public:
  CaptureBrokenStatusIssue(io::MsgIpc* agentIpc, score::SModuleMgr* core);
  ~CaptureBrokenStatusIssue() override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  io::MsgIpc* channel_;
  score::SModuleMgr* core_;
  score::StatusEventOwner owner_;
};

class ServerAppBase : public score::KivServerCore::Callback,
                      public AgentLink::Callback,
                      public os::PowerMonitor::Callback,
                      protected io::MsgIpc::Reader {
 public:
  // An empty agent command line: the agent program _AgentExe (a plain file name) beside this
  // program, then the mode name; throws when it is not such a name or no program is there.
  ServerAppBase(std::unique_ptr<AgentLink> agent, const std::vector<plat::String>& agentArgs);
  ~ServerAppBase() override;

  // Ends the loop with exit code 0.
  void quit() override;
  void agentConnected(AgentLink* link, bool connected) override;
  void agentUnlaunchable(AgentLink* link, const plat::Exception& e) override;

  void quitWithReason(const rfb::ConnClose& reason);
  void disconnectClients(const rfb::ConnClose& reason);
  // The machine is about to suspend: every viewer is disconnected.
  void suspending() override;

  score::KivServerCore& core() { return *core_; }
  AgentLink& agent() { return *agent_; }

 protected:
  // Attaches the core to the features and starts the agent; the derived constructor calls it
  // last.
  void startServer();

  std::unique_ptr<AgentLink> agent_;
  std::unique_ptr<score::KivServerCore> core_;
  std::vector<plat::String> agentArgs_;
  bool agentSeen_ = false;
};

}  // namespace smisc
