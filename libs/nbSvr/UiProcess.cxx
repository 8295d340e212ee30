/*
 * Supervises the user-interface process for one server core. The module is the UI channel's closed
 * callback for its whole lifetime, and each start attempt runs from its timer through launch. An
 * attempt first tries to reattach to a pipe whose name was left in the persistent store. Otherwise
 * it asks the core's user helper to start this executable with "-ui", and the helper reports back
 * through launched or launchFailed. restartIn is the one place that arms the timer, so a failure,
 * a user change or a lost channel all lead to a new attempt after a delay.
 */
#include <nbSvr/UiProcess.h>

#include <score/Mode.h>
#include <score/UiComms.h>

#include <os/ExePath.h>
#include <os/NamedPipe.h>
#include <os/PersistentStoreFile.h>
#include <os/Session.h>
#include <os/Sid.h>
#include <plat/CmdLine.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/MBuf.h>

#include <cerrno>
#include <string>

namespace nbSvr {

namespace {

plat::LogSrc vlog("NbSvrUiProcess");

plat::StringParameter uiArgs("_UiArgs", "", "", true);

constexpr const char* kPipeNameKey = "uiPipeName";

// The account of the person at the desktop: the console session's user in the service, else
// this process's own.
os::Sid desktopUser() {
  // Outside the service the server already runs as the desktop user.
  if (score::mode() != score::kModeService) return os::Sid::processUser();
  const int session = score::consoleSessionId();
  // Throwing makes reconnect log the problem and return false, so launch goes on to start a new
  // process.
  if (session == -1) throw plat::Exception("console not connected");
  const os::UserToken user = os::getSessionUserToken(static_cast<uint32_t>(session));
  if (!user.valid()) throw plat::Exception("no desktop user");
  return os::Sid::forUid(user.uid);
}

}  // namespace

score::SModule* SFeatureNbSvrUiProcess::newModule(score::SModuleMgr* core) {
  return new SModuleNbSvrUiProcess(core);
}

SModuleNbSvrUiProcess::SModuleNbSvrUiProcess(score::SModuleMgr* core) : SModule(core) {
  core->getUiComms()->setClosedCallback(this);
}

SModuleNbSvrUiProcess::~SModuleNbSvrUiProcess() {
  core->getUiComms()->setClosedCallback(nullptr);
}

void SModuleNbSvrUiProcess::desktopUserChanged(score::SModuleMgr*) {
  restartIn(core->getUiIpc()->connected() ? kUserChangedConnectedMs : kUserChangedMs);
}

bool SModuleNbSvrUiProcess::timerFired(plat::Timer*) {
  launch();
  return false;
}

void SModuleNbSvrUiProcess::launch() {
  // Drops any channel still open before a new pipe or process is attached.
  core->getUiIpc()->close(false);
  // Nothing re-arms the timer on this path, so the next attempt waits for desktopUserChanged or
  // another restartIn.
  if (!score::isSessionUserLoggedOn()) {
    vlog.info("Can't start UI process - no desktop user");
    return;
  }
  try {
    if (reconnect()) return;
    vlog.info("No uiPipeName");
    vlog.debug("Starting UI process");
    os::LaunchProcess::Config config;
    config.args.push_back(os::getModuleFileName(nullptr, false, false));
    config.args.emplace_back("-ui");
    // The wait comes from patience_, which launched reports to through connected() and
    // launchFailed through missed().
    config.connectTimeoutMs = patience_.waitMs();
    const plat::String extra = uiArgs.getValue();
    // After the launch pipe's options, where the process takes its parameters.
    if (extra.c_str() && *extra.c_str())
      plat::parseCmdLine(config.trailingArgs, extra.c_str());
    else
      config.trailingArgs = score::passOnArgs();
    core->getUserHelper()->launch(this, config);
  } catch (const plat::SystemException& e) {
    // ENOENT means the program itself is missing, so a retry cannot help and the whole server
    // shuts down; other system errors take the normal failure path and its retry.
    if (e.errorCode != ENOENT) {
      launchFailed(core->getUserHelper(), e);
      return;
    }
    vlog.error("Exiting server - Can't find UI program: %s", e.str());
    core->shutdown(nullptr);
  } catch (const plat::Exception& e) {
    launchFailed(core->getUserHelper(), e);
  }
}

// The name is taken out of the store before anything else, so that a stale one (its process
// gone, or not the desktop user's) is tried once, never again.
bool SModuleNbSvrUiProcess::reconnect() {
  os::PersistentStoreFile store(score::mode() == score::kModeService ? 1 : 0, nullptr);
  plat::SecretBytes bytes;
  if (!store.load(kPipeNameKey, bytes)) return false;
  store.remove(kPipeNameKey);
  const std::string name(reinterpret_cast<const char*>(bytes.buf), static_cast<size_t>(bytes.size));
  vlog.info("Got uiPipeName %s", name.c_str());
  io::IoPtr io;
  try {
    // The pipe is opened for the desktop user's SID, so a pipe served by another account fails
    // here and a new process is started instead.
    io = io::IoPtr(new os::NamedPipeIo(name.c_str(), desktopUser().toString().c_str()));
  } catch (const plat::Exception& e) {
    vlog.info("Can't reach the UI process at %s: %s", name.c_str(), e.str());
    return false;
  }
  // A reconnected pipe goes through the same path as a newly started process: it is attached, and
  // patience and refusals are reset.
  launched(nullptr, std::move(io));
  return true;
}

void SModuleNbSvrUiProcess::launched(score::UserHelper*, io::IoPtr io) {
  io->getOutStream()->setThrowErrors(false);
  // Ownership of the Io passes to UiComms.
  core->getUiComms()->attachUi(io.release());
  vlog.info("UI process started");
  lastFailure_ = plat::String();
  patience_.connected();
  refusals_.launched();
  try {
    // An exception from uiStarted is logged and nothing more, so the channel stays attached.
    core->uiStarted(true);
  } catch (const plat::Exception& e) {
    vlog.error("Exception from uiStarted: %s", e.str());
  }
}

void SModuleNbSvrUiProcess::launchFailed(score::UserHelper*, const plat::Exception& e) {
  // Each distinct failure text is logged once, so the same error repeating every 5 s logs a single
  // line; launched clears lastFailure_, so the same error after a success is logged again.
  if (lastFailure_.isNull() || std::string(lastFailure_.c_str()) != e.str()) {
    vlog.info("Failed: %s", plat::ExceptionText(e).c_str());
    lastFailure_ = plat::String(e.str());
  }
  // Once refusals_ gives up, the core is told and no timer is armed, so no further attempts are
  // made.
  if (refusals_.giveUp(e)) {
    vlog.error("Exiting server - the UI program cannot be started: %s", e.str());
    core->giveUpLaunching(e);
    return;
  }
  patience_.missed();
  restartIn(kLaunchFailedMs);
}

void SModuleNbSvrUiProcess::msgIpcClosed(io::MsgIpc&) {
  if (score::mode() == score::kModeService) {
    vlog.info("Ui process gone");
    restartIn(kServiceRestartMs);
    return;
  }
  vlog.info("Exiting server - UI process gone");
  core->shutdown(nullptr);
}

void SModuleNbSvrUiProcess::restartIn(int ms) {
  vlog.info("Restart in %dms", ms);
  // The core hears that the UI is down before its channel closes.
  core->uiStarted(false);
  core->getUiIpc()->close(false);
  timer_.start(ms);
}

}  // namespace nbSvr
