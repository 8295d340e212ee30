/*
 * Implements the small server features and the per-core modules they create. Feature classes
 * either return a new SModule from newModule or apply their setting in enabledChanged before the
 * base handling runs. The audio module builds a Pulse source, in service mode for the console
 * session's user, and gives it to the core's server whenever the config or the desktop user
 * changes. The reboot module decides per connection whether to offer its extension and checks
 * again on each request. The monitor-selection and multi-surface modules tie an SMonitorSelect or
 * an extension to the core for the module's lifetime.
 */
#include <smisc/Features.h>

#include <smisc/Clipboard.h>
#include <smisc/CtrlComms.h>
#include <smisc/SmiscTexts.h>

#include <score/Mode.h>

#include <rtp/linux/AudioSourcePulse.h>

#include <svr/SConn.h>
#include <svr/SecurityManagers.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <loc/Localize.h>
#include <os/Reboot.h>
#include <os/Session.h>
#include <rfb/SConnection.h>
#include <rfbsec/SProtoV6.h>

namespace smisc {

void FeatureEnabler::startPhase1() {
  // The true argument is passed to enableAll for every feature the manager holds.
  sManager()->enableAll(true);
}

score::SModule* SFeatureCtrlCommsListen::newModule(score::SModuleMgr* core) {
  return new SModuleCtrlCommsListen(core);
}

score::SModule* SFeatureClipboard::newModule(score::SModuleMgr* core) {
  return new SModuleClipboard(core);
}

void FeatureMaxEncryption::enabledChanged() {
  const bool on = isEnabled();
  // The security-type and cipher managers get the same flag, so neither allows more than 128 bits
  // while the other refuses it.
  sManager()->getSecTypeFactoryMgr()->allowAbove128 = on;
  sManager()->getCipherFactoryMgr()->allowAbove128 = on;
  SFeature::enabledChanged();
}

void SFeatureRfb6::enabledChanged() {
  rfb::registerProtoV6(isEnabled());
  SFeature::enabledChanged();
}

// --- Audio ------------------------------------------------------------------------------------

SFeatureAudio::SFeatureAudio(score::SFeatureManager* manager)
    : SFeature("Audio", manager), watch_(&params::audioEnable, this) {}

bool SFeatureAudio::isEnabled() {
  // Both must hold: a feature that is switched on stays off while AudioEnable is false, and the
  // reverse is also true.
  return switchedOn() && params::audioEnable.getValue();
}

void SFeatureAudio::parameterChanged(plat::ConfigParameter*, int) {
  logs::audio.debug("AudioEnable is now %d", params::audioEnable.getValue() ? 1 : 0);
  // The feature state is announced again on every change of AudioEnable.
  announceState();
}

score::SModule* SFeatureAudio::newModule(score::SModuleMgr* core) {
  return new SModuleAudio(core);
}

SModuleAudio::SModuleAudio(score::SModuleMgr* core) : SModule(core) {
  makeSource();
}

SModuleAudio::~SModuleAudio() {
  // The server's pointer is cleared before source_ is destroyed, so the server is not left
  // pointing at a freed source.
  if (svr::SServerRfb* server = core->getServer()) server->setAudioSource(nullptr);
  source_.reset();
}

aud::AudioSource* SModuleAudio::source() const {
  return source_.get();
}

// In service mode the console user's sound server; without a console user there is none to
// reach, and no source until one comes.
void SModuleAudio::makeSource() {
  std::unique_ptr<aud::AudioSourcePulse> next;
  // -1 cast to uid_t marks "no user" throughout this module.
  uid_t user = static_cast<uid_t>(-1);
  if (score::mode() == score::kModeService) {
    if (score::consoleSessionId() != -1)
      user = os::getSessionUserToken(static_cast<uint32_t>(score::consoleSessionId())).uid;
    if (user == static_cast<uid_t>(-1))
      logs::audio.info("No console user: audio unavailable");
    else
      next = aud::AudioSourcePulse::forUser(user);
  } else {
    next = std::make_unique<aud::AudioSourcePulse>();
  }
  // user_ is recorded even as -1, so desktopUserChanged can see when a console user appears or
  // goes away.
  user_ = user;
  if (next)
    logs::audio.debug("Audio from %s", *next->server() ? next->server() : "the user's server");
  // The connections move to the new source before the old one goes.
  std::unique_ptr<aud::AudioSourcePulse> old = std::move(source_);
  source_ = std::move(next);
  publish();
  // The old source is destroyed only after publish has moved the server to the new one.
  old.reset();
}

void SModuleAudio::publish() {
  if (svr::SServerRfb* server = core->getServer()) server->setAudioSource(source_.get());
}

void SModuleAudio::configChanged(score::SModuleMgr*) {
  publish();
}

void SModuleAudio::desktopUserChanged(score::SModuleMgr*) {
  if (score::mode() == score::kModeService) {
    const int session = score::consoleSessionId();
    // This lookup matches the one in makeSource, so the comparison below compares like with like.
    const uid_t user = session == -1 ? static_cast<uid_t>(-1)
                                     : os::getSessionUserToken(static_cast<uint32_t>(session)).uid;
    // Only a change of user rebuilds the source. The same user, or any call outside service mode,
    // only republishes the current source.
    if (user != user_) {
      makeSource();
      return;
    }
  }
  publish();
}

// --- Reboot -----------------------------------------------------------------------------------

score::SModule* SFeatureReboot::newModule(score::SModuleMgr* core) {
  return new SModuleReboot(core);
}

namespace {

// The connection runs and its permissions allow input.
bool mayControl(rfb::Connection* conn) {
  // A connection that is not an SConn, or is not active, may not control.
  auto* sconn = dynamic_cast<svr::SConn*>(conn);
  if (!sconn || !sconn->active()) return false;
  kdauth::SSessionWithPerms* session = sconn->sessionWithPerms();
  return session && session->permissions().allowsInput();
}

}  // namespace

SModuleReboot::SModuleReboot(score::SModuleMgr* core)
    : SModule(core), extension_(this, score::mode() != score::kModeService) {
  // The module listens for connection state changes until its destructor removes it.
  core->getServer()->addListener(this);
}

SModuleReboot::~SModuleReboot() {
  core->getServer()->removeListener(this);
  core->addRemoveExtension(&extension_, false);
}

void SModuleReboot::connectionStateChanged(svr::SConn* conn, int stage) {
  // The offer is decided only when a connection reaches stage 2; every other stage is ignored.
  if (stage != 2) return;
  // With nbProduct set, every viewer is offered the extension whatever its permissions.
  const bool offer = score::SFeatureManager::instance->nbProduct || mayControl(conn);
  conn->setExtensionEnabled(&extension_, offer);
}

void SModuleReboot::rebootRequested(rfb::Connection* conn) {
  logs::reboot.debug("reboot requested");
  // Asked again at request time: the permissions may have changed since the offer.
  if (!mayControl(conn)) {
    extension_.sendRebootResult(conn, loc::tr("kdauth_error_access_denied"));
    return;
  }
  // Outside service mode a permitted request is still refused, and no reboot is tried.
  if (score::mode() != score::kModeService) {
    extension_.sendRebootResult(conn, "Elevation required");
    return;
  }
  try {
    os::rebootSystem();
    // A null result is sent only after rebootSystem returns without throwing.
    extension_.sendRebootResult(conn, nullptr);
  } catch (plat::Exception& e) {
    logs::reboot.error("reboot failed: %s", e.str());
    // The exception's text goes back to the viewer as the result.
    extension_.sendRebootResult(conn, e.str());
  }
}

// --- Monitor selection and multi-surface ------------------------------------------------------

score::SModule* FeatureMonitorSelect::newModule(score::SModuleMgr* core) {
  return new SModuleMonitorSelect(core);
}

SModuleMonitorSelect::SModuleMonitorSelect(score::SModuleMgr* core) : SModule(core) {
  io::MsgIpc* agent = core->getAgentIpc();
  svr::SServerRfb* server = core->getServer();
  // Without an agent channel or a server, selection_ stays null and selection() returns null.
  if (!agent || !server) return;
  selection_ = std::make_unique<svr::SMonitorSelect>(*agent, *server);
  // This object checks permissions for the selection; isAllowed forwards to mayChangeMonitor.
  selection_->setPermsChecker(this);
}

SModuleMonitorSelect::~SModuleMonitorSelect() = default;

bool SModuleMonitorSelect::mayChangeMonitor(const kdauth::Permissions& permissions) {
  // Changing the monitor takes the same right as input.
  return permissions.allowsInput();
}

score::SModule* FeatureMultiSurface::newModule(score::SModuleMgr* core) {
  return new SModuleMultiSurface(core);
}

SModuleMultiSurface::SModuleMultiSurface(score::SModuleMgr* core) : SModule(core) {
  // The extension is registered for this module's lifetime and removed in the destructor.
  core->addRemoveExtension(&extension_, true);
}

SModuleMultiSurface::~SModuleMultiSurface() {
  core->addRemoveExtension(&extension_, false);
}

}  // namespace smisc
