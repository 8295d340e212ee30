/*
 * Implements the elevation module. The constructor registers for the three elevation messages from
 * the user-interface process and always adds the Elevated extension. The Elevate extension is
 * added only outside the service and only in the active console session. A viewer's request, or a
 * test request from the user-interface process, detaches the file store from the state registry
 * and asks the user-interface process to elevate. A failure message gives the store back, saves
 * into it and answers every waiting viewer. A success message removes the store, closes all
 * viewers with code 15 and shuts the core down.
 */
#include <nbSvr/SModuleElevate.h>

#include <nbSvr/SessionMsgs.h>

#include <score/Mode.h>

#include <smisc/ModuleStateRegistry.h>

#include <svr/AgentMsgs.h>

#include <loc/Localize.h>
#include <os/PersistentStoreFile.h>
#include <os/Session.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rfb/ConnClose.h>
#include <svr/SServerRfb.h>

#include <cstring>
#include <vector>

namespace nbSvr {

namespace {

namespace msg = sessionmsg;

plat::LogSrc vlog("SModuleElevate");

// Null when the string is null or empty, so an absent field and an empty one are treated alike.
const char* orNull(const plat::String& s) {
  return s.c_str() && *s.c_str() ? s.c_str() : nullptr;
}

}  // namespace

void sendCaptureFailMsg(io::MsgIpc* channel, const char* text) {
  if (!channel) return;
  try {
    svr::agentmsg::writeCaptureFailMsg(*channel, text);
  } catch (const plat::Exception&) {
    // The agent hears the text again at its next connection.
  }
}

SModuleElevate::SModuleElevate(score::SModuleMgr* core)
    : SModule(core),
      registry_(smisc::ModuleStateRegistry::forCore(core)),
      elevate_(this),
      elevated_(score::mode() == score::kModeService) {
  io::MsgIpc* ui = core->getUiIpc();
  for (const char* name : {msg::kElevateTestRequested, msg::kElevateFailed, msg::kElevateSucceeded})
    ui->addReader(name, this);
  if (score::mode() != score::kModeService) {
    // Elevation is offered only when this process runs in the active console session. offered_
    // records whether it was added, so the destructor removes only what was added.
    if (os::getActiveConsoleSession() != os::getOwnSessionId()) {
      vlog.info("Not in console session, disabling elevation");
    } else {
      core->addRemoveExtension(&elevate_, true);
      offered_ = true;
    }
  }
  core->addRemoveExtension(&elevated_, true);
}

SModuleElevate::~SModuleElevate() {
  core->addRemoveExtension(&elevated_, false);
  if (offered_) core->addRemoveExtension(&elevate_, false);
  requesters_.clear();
}

void SModuleElevate::elevateRequested(rfb::Connection* conn, const char* userName,
                                      const char* password) {
  // The connection is remembered before the request is sent, so that a failure can be answered to
  // it. The set keeps one entry for a viewer that asks twice.
  requesters_.insert(conn);
  requestElevation(userName, password);
}

void SModuleElevate::elevateConnectionGone(rfb::Connection* conn) {
  requesters_.erase(conn);
}

void SModuleElevate::requestElevation(const char* user, const char* password) {
  vlog.info("Requesting elevation from UI process");
  // A store still in the registry must be a file store, because its folder goes to the
  // user-interface process. While the registry holds no store, detached_ from an earlier request
  // is sent as it is.
  if (os::PersistentStore* store = registry_.store()) {
    auto* file = dynamic_cast<os::PersistentStoreFile*>(store);
    if (!file) throw plat::Exception("File store required");
    detached_ = file;
  }
  registry_.setStore(nullptr);
  std::vector<plat::String> names;
  registry_.names(names);
  // The registered state names go with the store's folder. Without a detached store the folder is
  // sent as an empty string.
  msg::writeElevate(*core->getUiIpc(), user, password, detached_ ? detached_->dir() : "", names);
  sendCaptureFailMsg(core->getAgentIpc(), loc::tr("nbSvr_elevate_capture_fail_msg"));
}

bool SModuleElevate::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (std::strcmp(name, msg::kElevateTestRequested) == 0) {
    const msg::ElevateTest m = msg::readElevateTestRequested(body);
    // An empty user or password is passed on as null, as it is in the other request path.
    requestElevation(m.user.c_str() && *m.user.c_str() ? m.user.c_str() : nullptr,
                     m.password.c_str() && *m.password.c_str() ? m.password.c_str() : nullptr);
  } else if (std::strcmp(name, msg::kElevateFailed) == 0) {
    const msg::ElevateFailed m = msg::readElevateFailed(body);
    // A null text becomes empty. The type name is copied only when it is non-empty, so the rebuilt
    // exception keeps its default type otherwise.
    plat::Exception failure("%s", m.text.c_str() ? m.text.c_str() : "");
    if (orNull(m.type)) failure.setTypeName(m.type.c_str());
    elevationFailed(failure);
  } else if (std::strcmp(name, msg::kElevateSucceeded) == 0) {
    elevationSucceeded();
  }
  // Every message is reported as handled, including names that none of the branches matches.
  return true;
}

void SModuleElevate::elevationFailed(const plat::Exception& failure) {
  vlog.info("Elevation failed: %s", plat::ExceptionText(failure).c_str());
  // Without a detached store no elevation is pending, so the failure is only logged and no viewer
  // is answered.
  if (!detached_) return;
  registry_.setStore(detached_);
  detached_ = nullptr;
  // The store is handed back before saving, so the states go into the same file that was detached.
  registry_.saveAll();
  sendCaptureFailMsg(core->getAgentIpc(), loc::tr("svr_capture_fail_msg"));
  // The set is moved into a local before the viewers are answered, so that an erase from
  // elevateConnectionGone during a send does not disturb the loop. The member is then cleared,
  // because a moved-from set has no guaranteed contents.
  const std::set<rfb::Connection*> told = std::move(requesters_);
  requesters_.clear();
  for (rfb::Connection* conn : told)
    elevate_.sendElevateFailed(conn, failure);
}

void SModuleElevate::elevationSucceeded() {
  vlog.info("Elevation succeeeded, removing store and quitting");
  if (detached_) {
    // The detached store is removed, not given back, so this server saves nothing more before it
    // shuts down.
    detached_->remove(nullptr);
    detached_ = nullptr;
  }
  requesters_.clear();
  // All viewers are closed with reason "ServerRestart" and code 15 before the core shuts down.
  core->getServer()->closeClients(rfb::ConnClose(loc::tr("nbSvr_elevate_server_restarting"),
                                                 "ServerRestart", kCodeServerRestart));
  core->shutdown(nullptr);
}

}  // namespace nbSvr
