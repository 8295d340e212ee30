// The server application's link to a real desktop agent: the agent process that svr::AgentMgr
// launches and supervises (as this process's user, or in service mode as the user of the
// followed session), and the desktop over its channel.

#pragma once

#include <smisc/AgentLink.h>

#include <svr/AgentMgr.h>
#include <svr/SDesktopAgent.h>

#include <memory>

namespace smisc {

class AgentMgrLink : public AgentLink, private svr::AgentMgrCallback {
 public:
  // The manager of the process's mode (score::mode()).
  AgentMgrLink();
  ~AgentMgrLink() override;

  svr::SDesktop* desktop() override { return &desktop_; }
  io::MsgIpc* agentIpc() override { return &desktop_.channel(); }
  void setCallback(Callback* callback) override { callback_ = callback; }
  // The launcher adds the mode argument "-agent" itself: one given after the program is
  // dropped.
  void setCommandLine(const std::vector<plat::String>& args) override;
  void setParameterGroup(plat::Configuration* group) override { desktop_.setParamGroup(group); }
  void start(bool launchNow) override { mgr_->start(launchNow); }
  void sessionEvent(uint32_t event, uint32_t sessionId) override;
  int sessionId() const override { return session_; }

  svr::AgentMgr& manager() { return *mgr_; }

 private:
  void agentConnectionChanged(svr::AgentMgr* mgr, bool connected) override;
  void agentUnlaunchable(svr::AgentMgr* mgr, const plat::Exception& e) override;

  std::unique_ptr<svr::AgentMgrUser> mgr_;
  svr::SDesktopAgent desktop_;
  Callback* callback_ = nullptr;
  int session_ = -1;
};

}  // namespace smisc
