#include <smisc/ServerAppBase.h>

#include <smisc/SmiscTexts.h>

#include <score/Mode.h>
#include <score/SFeature.h>

#include <svr/SServerRfb.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppLoop.h>
#include <os/ExePath.h>
#include <plat/Configuration.h>
#include <rdr/InStream.h>

namespace smisc {

// --- CaptureBrokenStatusIssue -----------------------------------------------------------------

CaptureBrokenStatusIssue::CaptureBrokenStatusIssue(io::MsgIpc* agentIpc, score::SModuleMgr* core)
    : channel_(agentIpc), core_(core), owner_(core->getEventDb(), true) {
  if (channel_) channel_->addReader("captureBroken", this);
}

CaptureBrokenStatusIssue::~CaptureBrokenStatusIssue() {
  owner_.withdraw();
  if (channel_) channel_->removeReader(this);
}

bool CaptureBrokenStatusIssue::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  const bool broken = body.readU8() != 0;
  owner_.withdraw();
  if (!broken) return true;
  loc::LocaleSetter locale(core_->getUiComms()->getLocale());
  score::StatusEvent e;
  e.name = "CaptureBroken";
  e.title = loc::tr("smisc_capturebroken_title");
  e.description = loc::tr("smisc_capturebroken_desc_win");
  e.solution = loc::tr("smisc_capturebroken_sol_win");
  e.severity = score::StatusEvent::kWarning;
  e.setRecovery(3, "expert/CaptureMethod", 0);
  owner_.publish(e);
  return true;
}

// --- ServerAppBase ----------------------------------------------------------------------------

namespace {

// The group of parameters the desktop forwards to the agent; none are declared in it here.
plat::Configuration* agentGroup() {
  static plat::Configuration* group = new plat::Configuration("Agent");
  return group;
}

}  // namespace

ServerAppBase::ServerAppBase(std::unique_ptr<AgentLink> agent,
                             const std::vector<plat::String>& agentArgs)
    : agent_(std::move(agent)) {
  registerTranslations();
  core_ = std::make_unique<score::KivServerCore>(agent_->desktop(), this,
                                                 score::SFeatureManager::instance->instanceId(), 0);
  agent_->setParameterGroup(agentGroup());
  core_->setAgentIpc(agent_->agentIpc());
  agent_->setCallback(this);
  if (agentArgs.empty()) {
    // Only beside this program: never a program of that name found on the search path.
    plat::String exe = os::getModuleFileName(params::agentExe.getValue(), true, false);
    agentArgs_ = {exe, plat::String(score::currentModeName())};
  } else {
    agentArgs_ = agentArgs;
  }
  agent_->setCommandLine(agentArgs_);
}

ServerAppBase::~ServerAppBase() {
  core_.reset();
  if (io::MsgIpc* ipc = agent_->agentIpc()) ipc->removeReader(this);
  agent_->setCallback(nullptr);
}

void ServerAppBase::startServer() {
  score::SFeatureManager::instance->addCore(core_.get());
  core_->setAttached();
  agent_->start(false);
}

void ServerAppBase::quit() {
  logs::serverAppBase.info("Quitting server");
  os::AppLoop::quit(0);
}

void ServerAppBase::agentConnected(AgentLink*, bool) {
  if (score::mode() == score::kModeService || !agentSeen_) core_->desktopUserChanged();
  agentSeen_ = true;
}

void ServerAppBase::quitWithReason(const rfb::ConnClose& reason) {
  logs::serverAppBase.info("Quit with close message: %s", reason.text());
  core_->shutdown(&reason);
}

void ServerAppBase::disconnectClients(const rfb::ConnClose& reason) {
  logs::serverAppBase.info("Disconnect clients: %s", reason.text());
  core_->getServer()->closeClients(reason);
}

void ServerAppBase::suspending() {
  disconnectClients(
      rfb::ConnClose(loc::tr("smisc_serverapp_system_suspended"), "ServerSuspended", 7));
}

}  // namespace smisc
