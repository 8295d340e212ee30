/*
 * Wraps the svr::AgentMgr of the process's mode. mgr_ is declared before desktop_, so the manager
 * exists when desktop_ takes its pointer. Manager events go on to the AgentLink callback when one
 * is set. The destructor detaches the link before stopping the manager, so stopping reports into
 * no half-destroyed link.
 */
#include <smisc/AgentMgrLink.h>

#include <os/Session.h>

#include <score/Mode.h>

#include <cstring>

namespace smisc {

namespace {

std::unique_ptr<svr::AgentMgrUser> makeManager() {
  if (score::mode() == score::kModeService) return std::make_unique<svr::AgentMgrService>();
  return std::make_unique<svr::AgentMgrUser>();
}

}  // namespace

AgentMgrLink::AgentMgrLink() : mgr_(makeManager()), desktop_(mgr_.get()) {
  mgr_->setCallback(this);
}

AgentMgrLink::~AgentMgrLink() {
  mgr_->setCallback(nullptr);
  mgr_->stop();
}

void AgentMgrLink::setCommandLine(const std::vector<plat::String>& args) {
  std::vector<plat::String> cmdLine(args);
  // Only position 1 is checked: {"prog", "-agent", "-x"} becomes {"prog", "-x"}.
  if (cmdLine.size() > 1 && cmdLine[1] == "-agent") cmdLine.erase(cmdLine.begin() + 1);
  mgr_->setAgentCmdLine(std::move(cmdLine));
}

void AgentMgrLink::sessionEvent(uint32_t event, uint32_t sessionId) {
  if (auto* handler = dynamic_cast<os::UserSessionEventHandler*>(mgr_.get()))
    handler->sessionEvent(event, sessionId);
  // Only a console connect event changes what sessionId() returns.
  if (event == svr::AgentMgrService::kConsoleConnect) session_ = static_cast<int>(sessionId);
}

void AgentMgrLink::agentConnectionChanged(svr::AgentMgr*, bool connected) {
  if (callback_) callback_->agentConnected(this, connected);
}

void AgentMgrLink::agentUnlaunchable(svr::AgentMgr*, const plat::Exception& e) {
  if (callback_) callback_->agentUnlaunchable(this, e);
}

}  // namespace smisc
