/*
 * Implements the single-instance hand-over, the persisted module-state store and the removal of
 * download marks. At argsDone, a working connection to a running instance's control channel sends
 * "fg" and ends this start. In user mode the service's control pipe is then probed, only to refuse
 * a start that the service shuts out. SModuleSingleInstance passes each "fg" it receives on to the
 * user interface. SModuleStatePersist owns the store and the registry built over it, and publishes
 * the registry for its core while it lives.
 */
#include <nbSvr/InstanceFeatures.h>

#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/SessionMsgs.h>

#include <score/Mode.h>

#include <smisc/CtrlComms.h>
#include <smisc/CtrlMsgs.h>

#include <io/CtrlComms.h>
#include <loc/Localize.h>
#include <os/ExePath.h>
#include <os/PipePair.h>
#include <os/Sid.h>
#include <plat/Exception.h>
#include <rdr/OutStream.h>

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>

namespace nbSvr {

namespace {

int storeScope() {
  // The store's scope follows the mode: 1 in the service, 0 in any other mode.
  return score::mode() == score::kModeService ? 1 : 0;
}

}  // namespace

// --- SingleInstance ---------------------------------------------------------------------------

void SFeatureSingleInstance::argsDone() {
  try {
    // Constructing the client connects; a throw here is how the absence of a running instance is
    // detected.
    smisc::CtrlCommsClientHelper running;
    logs::singleInstance.status("Already running: handing over");
    smisc::ctrlmsg::writeNoFields(running.channel(), smisc::ctrlmsg::kFg);
    exitProcess(0);
    // Reached only when exitProcess is replaced and returns.
    return;
  } catch (const plat::Exception& e) {
    logs::singleInstance.debug("No running instance: %s", plat::ExceptionText(e).c_str());
  }
  if (score::mode() == score::kModeService) return;
  const plat::DString name = os::makeObjectName("CtrlComms", "kivservice", nullptr, 0, -1);
  try {
    // The connection is made and dropped only to test access. EACCES means a service is running
    // that this user may not reach.
    smisc::CtrlCommsClientHelper service(name.c_str(), os::Sid::localSystem());
  } catch (const plat::SystemException& e) {
    if (e.errorCode == EACCES)
      throw plat::Exception("%s", loc::tr("nbSvr_singleinstance_elevated_running"));
  } catch (const plat::Exception&) {
    // No service, or one that cannot answer: this start goes on.
  }
}

void SFeatureSingleInstance::exitProcess(int code) {
  std::exit(code);
}

score::SModule* SFeatureSingleInstance::newModule(score::SModuleMgr* core) {
  return new SModuleSingleInstance(core);
}

SModuleSingleInstance::SModuleSingleInstance(score::SModuleMgr* core) : SModule(core) {
  // Without a control channel no reader is added.
  if (io::CtrlComms* ctrl = core->getCtrlComms()) ctrl->addReader(smisc::ctrlmsg::kFg, this);
}

SModuleSingleInstance::~SModuleSingleInstance() {
  if (io::CtrlComms* ctrl = core->getCtrlComms()) ctrl->removeReader(this);
}

bool SModuleSingleInstance::processMsg(const char*, rdr::InStream&, io::MsgIpc&) {
  logs::singleInstance.info("Another start: bringing the user interface to the front");
  try {
    if (io::MsgIpc* ui = core->getUiIpc()) {
      sessionmsg::writeNoFields(*ui, sessionmsg::kFg);
    }
  } catch (const plat::Exception& e) {
    logs::singleInstance.error("No user interface to bring to the front: %s",
                               plat::ExceptionText(e).c_str());
  }
  return true;
}

// --- StatePersist -----------------------------------------------------------------------------

score::SModule* SFeatureStatePersist::newModule(score::SModuleMgr* core) {
  return new SModuleStatePersist(core);
}

SModuleStatePersist::SModuleStatePersist(score::SModuleMgr* core)
    : SModule(core), store_(storeScope(), nullptr), registry_(&store_) {
  // The registry is published first, so it is in place even when the store check below fails.
  smisc::ModuleStateRegistry::setForCore(core, &registry_);
  try {
    if (score::mode() == score::kModeUser && !params::resume.getValue()) {
      logs::statePersist.debug("Starting with an empty store %s", store_.dir());
      // A null key removes the whole store, so a user start without _resume begins empty.
      store_.remove(nullptr);
    } else {
      store_.checkFolder();
    }
  } catch (const plat::Exception& e) {
    // The store then refuses every load and save: the session starts without saved state.
    logs::statePersist.error("Not using the saved state: %s", plat::ExceptionText(e).c_str());
  }
}

SModuleStatePersist::~SModuleStatePersist() {
  // Cleared before store_ and registry_ are destroyed, so the core keeps no pointer to them.
  smisc::ModuleStateRegistry::setForCore(core, nullptr);
}

// --- WinZoneId --------------------------------------------------------------------------------

SFeatureWinZoneId::SFeatureWinZoneId(score::SFeatureManager* manager)
    : SFeature("WinZoneId", manager) {
  const plat::String exe = os::getModuleFileName(nullptr, false, false);
  if (exe.c_str()) removeDownloadMark(exe.c_str());
}

void SFeatureWinZoneId::removeDownloadMark(const char* path) {
  // The result of removexattr is ignored, so a file without the attributes is not an error.
  for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"})
    removexattr(path, name);
}

}  // namespace nbSvr
