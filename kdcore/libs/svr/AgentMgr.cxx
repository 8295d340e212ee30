/*
 * Keeps a desktop agent running. start calls launch, or launchGuarded, which retries failures.
 * AgentMgrUser::launch starts the process through an os::LaunchWithPipe. launched passes the pipe
 * to pipeConnected, which writes the preamble and hands the pipe to AgentInitCheck. When "init"
 * carries the right version, AgentInitCheck passes the io to the desktop. Every failure path ends
 * in restartAfter, which tears down the current agent and arms the restart timer only while
 * running_. AgentMgrService chooses the session from session events and launches as that session's
 * user.
 */
#include <svr/AgentMgr.h>

#include <svr/AgentMsgs.h>
#include <svr/SDesktopAgent.h>
#include <svr/SvrTexts.h>

#include <os/ExePath.h>
#include <os/Keyboard.h>
#include <os/Session.h>
#include <plat/CmdLine.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace svr {

namespace params {

namespace {
// Registers the translations during static initialization; the result itself is unused.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

plat::StringParameter agentArgs("_AgentArgs", "", "");
plat::BoolParameter followRdp("FollowRdp", plat::LocKey{"svr_param_followrdp"}, false);
// The value is passed to os::simulateSas for each "ctrlAltDel" the agent sends.
plat::IntParameter simulateSAS("SimulateSAS", plat::LocKey{"svr_param_simulatesas"}, 1, false,
                               nullptr, 0, 2);

}  // namespace params

namespace {

plat::LogSrc vlog("AgentMgr");

}  // namespace

// --- AgentMgr --------------------------------------------------------------------------------

void AgentMgr::notifyConnected(bool connected) {
  if (callback_) callback_->agentConnectionChanged(this, connected);
}

// --- AgentInitCheck --------------------------------------------------------------------------

AgentInitCheck::AgentInitCheck(AgentInitCheckCallback* callback)
    : callback_(callback), ipc_(this, "AgentInitCheck", false, true) {
  // Only "init" is read on this channel.
  ipc_.addReader(agentmsg::kInit, this);
}

AgentInitCheck::~AgentInitCheck() {
  ipc_.removeReader(this);
  ipc_.close(false);
}

// Any pipe still under check is closed first, so at most one is checked at a time. The timer
// bounds the wait for "init" to kAnswerMs.
void AgentInitCheck::accept(io::Io* io) {
  ipc_.close(false);
  ipc_.accept(io);
  timer_.start(kAnswerMs);
}

void AgentInitCheck::close() {
  timer_.stop();
  ipc_.close(false);
}

// Unlike close(), this tells the callback, which leads to a restart.
void AgentInitCheck::fail() {
  ipc_.close(false);
  callback_->initCheckFailed(this);
}

bool AgentInitCheck::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  uint32_t version = agentmsg::readInit(body);
  // The timer stops as soon as an answer arrives, whether or not its version is right.
  timer_.stop();
  if (version != kAgentProtocolVersion) {
    vlog.error("agent version mismatch (0x%x != 0x%x)", version, kAgentProtocolVersion);
    fail();
    return true;
  }
  // Everything after "init" belongs to the desktop's channel, also what is already buffered.
  io::Io* io = ipc_.detachIo();
  if (acceptor_) {
    io->markReadable();
    acceptor_->accept(io);
  } else {
    // Without an acceptor there is nobody to take the pipe: it is shut down and counted as a
    // failed check.
    io->shutdown(false, false);
    callback_->initCheckFailed(this);
  }
  return true;
}

void AgentInitCheck::msgIpcClosed(io::MsgIpc&) {
  timer_.stop();
  vlog.error("agent comms failure");
  callback_->initCheckFailed(this);
}

bool AgentInitCheck::timerFired(plat::Timer*) {
  vlog.error("no response from agent");
  fail();
  return false;
}

// --- AgentMgrLauncher ------------------------------------------------------------------------

AgentMgrLauncher::AgentMgrLauncher() = default;

// running_ is cleared first so that nothing torn down here schedules a restart.
AgentMgrLauncher::~AgentMgrLauncher() {
  running_ = false;
  restartTimer_.stop();
  initCheck_.close();
}

void AgentMgrLauncher::setDesktop(SDesktopAgent* desktop) {
  AgentMgr::setDesktop(desktop);
  initCheck_.setAcceptor(desktop);
}

void AgentMgrLauncher::start(bool launchNow) {
  // A second start while running does nothing.
  if (running_) return;
  running_ = true;
  vlog.debug("Starting agent");
  if (launchNow)
    launch();
  else
    launchGuarded();
}

void AgentMgrLauncher::stop() {
  running_ = false;
  stopAgent();
}

// Cancels any pending restart, drops a pipe still under check and detaches the desktop's agent, in
// that order.
void AgentMgrLauncher::stopAgent() {
  restartTimer_.stop();
  initCheck_.close();
  if (desktop_) desktop_->disconnectAgent();
}

void AgentMgrLauncher::agentLost() {
  restartAfter(kRestartMs);
}

void AgentMgrLauncher::initCheckFailed(AgentInitCheck*) {
  restartAfter(kRestartMs);
}

// The current agent is always stopped. A new launch is scheduled only while running, so after
// stop() a late failure just cleans up.
void AgentMgrLauncher::restartAfter(int ms) {
  if (running_) vlog.info("Restarting agent in %dms", ms);
  stopAgent();
  if (running_) restartTimer_.start(ms);
}

bool AgentMgrLauncher::timerFired(plat::Timer*) {
  vlog.debug("Starting agent");
  launchGuarded();
  return false;
}

void AgentMgrLauncher::launchGuarded() {
  try {
    launch();
    // A successful launch resets the refusal record. Only launches the system keeps refusing lead
    // to giving up.
    refusals_.launched();
  } catch (plat::Exception& e) {
    vlog.info("Starting agent failed: %s", e.str());
    if (!refusals_.giveUp(e)) {
      restartAfter(kLaunchErrorMs);
      return;
    }
    vlog.error("Giving up starting the agent: the system refuses it every time");
    // The manager stops before the owner hears, so the owner finds it already stopped.
    stop();
    if (callback_) callback_->agentUnlaunchable(this, e);
  }
}

void AgentMgrLauncher::appendAgentArgs(std::vector<plat::String>& args) const {
  const char* extra = params::agentArgs.getValue();
  if (extra && *extra) plat::parseCmdLine(args, extra);
}

void AgentMgrLauncher::pipeConnected(io::Io* io) {
  try {
    // The preamble carries this server's process id. If it cannot be written, the pipe is shut
    // down and a new launch follows in kRestartMs.
    agentmsg::writeLaunchPreamble(*io, static_cast<uint64_t>(getpid()));
  } catch (plat::Exception& e) {
    vlog.info("Restarting agent: %s", e.str());
    io->shutdown(false, false);
    restartAfter(kRestartMs);
    return;
  }
  initCheck_.accept(io);
}

// --- AgentMgrUser ----------------------------------------------------------------------------

AgentMgrUser::AgentMgrUser() = default;

AgentMgrUser::~AgentMgrUser() {
  stop();
}

void AgentMgrUser::launch() {
  // cmdLine_ must hold at least the program path.
  if (cmdLine_.empty() || cmdLine_[0].empty()) throw plat::Exception("Couldn't find agent exe");
  os::LaunchProcess::Config config;
  // The child finds the pipe's name right after its mode argument, and its own words after it.
  config.args = {cmdLine_[0], plat::String("-agent")};
  // After "-agent" and the pipe name come the rest of cmdLine_, then the words of _AgentArgs.
  config.trailingArgs.assign(cmdLine_.begin() + 1, cmdLine_.end());
  appendAgentArgs(config.trailingArgs);
  config.dl = 2;
  // The connect timeout is whatever the LaunchPatience currently allows; missed and connected in
  // launched adjust it.
  config.connectTimeoutMs = patience_.waitMs();
  std::unique_ptr<AgentLaunchAs> as = getLaunchToken();
  if (as) {
    config.userToken = as->token;
    // launchAs_ keeps the account alive so the environment pointer in config stays valid during
    // the launch.
    launchAs_ = std::move(as);
    config.environment = &launchAs_->environment;
  }
  // The launcher that reported last time is no longer on any stack and can go now.
  finished_.reset();
  // Replacing launch_ destroys any launch still pending.
  launch_ = std::make_unique<os::LaunchWithPipe>(config);
  launch_->launchAsync(this);
}

void AgentMgrUser::stopAgent() {
  // The pending launch goes first so that it cannot report after the base class has cleaned up.
  launch_.reset();
  AgentMgrLauncher::stopAgent();
}

void AgentMgrUser::launched(io::IoPtr io) {
  // The launcher has reported; it is still on the stack, so it goes at the next launch.
  finished_ = std::move(launch_);
  io::Io* pipe = io.release();
  // No pipe means the agent never connected. The patience counts a miss and the launch is retried
  // in kRestartMs.
  if (!pipe) {
    patience_.missed();
    restartAfter(kRestartMs);
    return;
  }
  patience_.connected();
  pipeConnected(pipe);
}

// --- AgentMgrService -------------------------------------------------------------------------

AgentMgrService::AgentMgrService(AgentSessions& sessions) : sessions_(sessions) {}

AgentMgrService::~AgentMgrService() = default;

void AgentMgrService::setDesktop(SDesktopAgent* desktop) {
  // The "ctrlAltDel" reader moves from the old desktop's channel to the new one.
  if (desktop_) desktop_->channel().removeReaderByName(agentmsg::kCtrlAltDel);
  AgentMgrUser::setDesktop(desktop);
  if (desktop) desktop->channel().addReader(agentmsg::kCtrlAltDel, this);
}

std::unique_ptr<AgentLaunchAs> AgentMgrService::getLaunchToken() {
  // Without a target session the launch throws. Under launchGuarded it is retried after
  // kLaunchErrorMs.
  if (target_ < 0) throw plat::Exception("console not connected");
  auto as = std::make_unique<AgentLaunchAs>(sessions_.sessionUser(static_cast<uint32_t>(target_)));
  vlog.debug("Launching process as %s", as->token.name.c_str() ? as->token.name.c_str() : "");
  return as;
}

bool AgentMgrService::readMsg(const char*, rdr::InStream&, io::MsgIpc&) {
  // The message body is not read; each message triggers one simulated secure-attention sequence.
  os::simulateSas(params::simulateSAS.getValue());
  return true;
}

int AgentMgrService::activeConsole() {
  uint32_t id = sessions_.activeConsoleSession();
  // kNone becomes -1, which setTarget takes as no session.
  return id == AgentSessions::kNone ? -1 : static_cast<int>(id);
}

// Picks the session to follow. A remote connect is always recorded but followed only with
// FollowRdp. A console connect is ignored while FollowRdp is on and a remote session is tracked. A
// console disconnect is ignored while following a remote session. A remote disconnect matters only
// for the tracked, followed session. Example with FollowRdp on: remote connect 5 targets 5; then
// remote disconnect 5 clears the tracking and targets the active console, or -1.
void AgentMgrService::sessionEvent(uint32_t event, uint32_t sessionId) {
  vlog.debug("sessionChange: %d %d", static_cast<int>(event), static_cast<int>(sessionId));
  const int session = static_cast<int>(sessionId);
  const bool follow = params::followRdp.getValue();
  switch (event) {
    case kConsoleConnect:
      if (follow && trackedRdp_ != -1) return;
      followingRdp_ = false;
      setTarget(session);
      return;
    case kRemoteConnect:
      trackedRdp_ = session;
      if (!follow) return;
      followingRdp_ = true;
      setTarget(session);
      return;
    case kConsoleDisconnect:
      if (followingRdp_) return;
      setTarget(activeConsole());
      return;
    case kRemoteDisconnect:
      if (!followingRdp_ || session != trackedRdp_) return;
      trackedRdp_ = -1;
      followingRdp_ = false;
      setTarget(activeConsole());
      return;
    default:
      return;
  }
}

// -1 stops the agent without scheduling a launch, while running_ stays set. Any other session
// replaces the agent after kSessionChangeMs, even if it is the same session.
void AgentMgrService::setTarget(int session) {
  target_ = session;
  vlog.info("Remoting session %d (%s)", session, followingRdp_ ? "RDP" : "console");
  if (session == -1)
    stopAgent();
  else
    restartAfter(kSessionChangeMs);
}

}  // namespace svr
