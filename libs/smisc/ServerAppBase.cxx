/*
 * Builds the server process around one server core and its agent link. The constructor registers
 * texts and creates the core on the agent's desktop. It then gives the agent link its parameter
 * group, its channel and this object as callback, and fixes the agent command line. startServer
 * attaches the core and launches the agent. Agent, power and quit callbacks are passed on to the
 * core or the application loop. CaptureBrokenStatusIssue follows the agent's capture-broken
 * reports and keeps at most one status event published through its owner.
 */
#include <smisc/ServerAppBase.h>

#include <smisc/SmiscTexts.h>

#include <score/Mode.h>
#include <score/SFeature.h>

#include <svr/AgentMsgs.h>
#include <svr/SServerRfb.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppLoop.h>
#include <os/ExePath.h>
#include <plat/Configuration.h>
#include <plat/File.h>
#include <rdr/InStream.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smisc {

namespace {

// The agent program named by _AgentExe: a plain file name, found only beside this program. This
// program may run as root while the agent's channel is one it trusts, so the setting never leads
// to a path elsewhere nor to the search path.
plat::String agentProgram(const char* name) {
  // Empty names, any name containing '/', "." and ".." are refused, so the joined path always
  // names a file directly in the module directory. For example, "../bin/agent" throws.
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0)
    throw plat::Exception("The agent program '%s' is not a file name", name ? name : "");
  plat::String path = plat::joinPath(os::getModuleDir().c_str(), name);
  // A missing or non-executable file throws with that path and errno.
  if (access(path.c_str(), X_OK) != 0) throw plat::SystemException(path.c_str(), errno);
  return path;
}

}  // namespace

// --- CaptureBrokenStatusIssue -----------------------------------------------------------------

CaptureBrokenStatusIssue::CaptureBrokenStatusIssue(io::MsgIpc* agentIpc, score::SModuleMgr* core)
    : channel_(agentIpc), core_(core), owner_(core->getEventDb(), true) {
  // With a null channel no report is ever read and the event is never published.
  if (channel_) channel_->addReader(svr::agentmsg::kCaptureBroken, this);
}

CaptureBrokenStatusIssue::~CaptureBrokenStatusIssue() {
  // The event is withdrawn before the reader goes, so none is left published.
  owner_.withdraw();
  if (channel_) channel_->removeReader(this);
}

bool CaptureBrokenStatusIssue::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  const bool broken = svr::agentmsg::readU8Msg(body) != 0;
  // The previous event is withdrawn first, so a repeated broken report replaces it and a zero
  // report only clears it.
  owner_.withdraw();
  if (!broken) return true;
  // The texts below are looked up in the locale of the core's UI channel.
  loc::LocaleSetter locale(core_->getUiComms()->getLocale());
  score::StatusEvent e;
  e.name = "CaptureBroken";
  e.title = loc::tr("smisc_capturebroken_title");
  e.description = loc::tr("smisc_capturebroken_desc_win");
  e.solution = loc::tr("smisc_capturebroken_sol_win");
  e.severity = score::StatusEvent::kWarning;
  e.setRecovery(3, "expert/CaptureMethod", 0);
  owner_.publish(e);
  // The message counts as handled whether or not capture is broken.
  return true;
}

// --- ServerAppBase ----------------------------------------------------------------------------

namespace {

// The group of parameters the desktop forwards to the agent; none are declared in it here.
plat::Configuration* agentGroup() {
  // The group is created on first use and never deleted, so it outlives every agent link given it.
  static plat::Configuration* group = new plat::Configuration("Agent");
  return group;
}

}  // namespace

ServerAppBase::ServerAppBase(std::unique_ptr<AgentLink> agent,
                             const std::vector<plat::String>& agentArgs)
    : agent_(std::move(agent)) {
  // Registration comes before the core is built.
  registerTranslations();
  core_ = std::make_unique<score::KivServerCore>(agent_->desktop(), this,
                                                 score::SFeatureManager::instance->instanceId(), 0);
  agent_->setParameterGroup(agentGroup());
  core_->setAgentIpc(agent_->agentIpc());
  agent_->setCallback(this);
  // Given arguments are used as they stand, without the file-name check agentProgram applies.
  if (agentArgs.empty()) {
    agentArgs_ = {agentProgram(params::agentExe.getValue()),
                  plat::String(score::currentModeName())};
  } else {
    agentArgs_ = agentArgs;
  }
  agent_->setCommandLine(agentArgs_);
}

ServerAppBase::~ServerAppBase() {
  // The core is destroyed before the reader and the agent callback are removed.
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
  // In service mode every agent connection signals a desktop user change; otherwise only the first
  // one does.
  if (score::mode() == score::kModeService || !agentSeen_) core_->desktopUserChanged();
  agentSeen_ = true;
}

void ServerAppBase::agentUnlaunchable(AgentLink*, const plat::Exception& e) {
  core_->giveUpLaunching(e);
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
  // The disconnect gives the "ServerSuspended" name and code 7 with the translated text.
  disconnectClients(
      rfb::ConnClose(loc::tr("smisc_serverapp_system_suspended"), "ServerSuspended", 7));
}

}  // namespace smisc
