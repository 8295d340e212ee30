/*
 * Builds one RFB server together with the state that belongs to it, and fans every event out to
 * the registered modules. The constructor registers translations, seeds the HOSTNAME variable,
 * then creates the server from the desktop name expanded with it and hooks itself in as listener
 * and callback. Events from the user-interface link, the server and the manager each go through
 * broadcast, which keeps walking correctly when modules are removed during the walk. Viewers are
 * counted through account, driven by connection stages, and the first-in and last-out transitions
 * notify the user interface, the modules and the owner. shutdown records a close reason and asks
 * the owner to quit, and the destructor closes viewers with that reason.
 */
#include <score/KivServerCore.h>

#include <score/Mode.h>
#include <score/SFeature.h>
#include <score/ScoreTexts.h>

#include <svr/SConn.h>
#include <svr/SecurityManagers.h>

#include <kdauth/SAuthProtoImpl.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/OSVersion.h>
#include <plat/Assertion.h>
#include <plat/DString.h>

#include <algorithm>

namespace score {

namespace {

constexpr int kCodeClosedByUser = 4;
// The server's end is no failure of the handshake: a viewer hears it as it is at every stage of
// its start, before authentication too.
constexpr int kCodeServerShutdown = kCodeClosedByUser | rfb::ConnClose::codeShowText;
constexpr int kCodeServerShutdownService = 7 | rfb::ConnClose::codeShowText;

}  // namespace

// The closeReason_ initializer uses the comma operator so registerTranslations runs before tr
// looks the text up. Until shutdown replaces it, the default reason carries the service close
// code.
KivServerCore::KivServerCore(svr::SDesktop* desktop, Callback* owner, int instanceId,
                             int instanceSeq)
    : manager_(SFeatureManager::instance),
      owner_(owner),
      instanceId_(instanceId),
      instanceSeq_(instanceSeq),
      closeReason_((registerTranslations(), loc::tr("svr_server_exit")), "ServerShutdown",
                   kCodeServerShutdownService),
      uiComms_(this) {
  PLAT_ASSERT(manager_);
  // This must be set before expandedDesktopName runs, because the server's name is expanded from
  // variables_.
  variables_[plat::String("HOSTNAME")] = os::getComputerName();
  plat::String name = expandedDesktopName();
  server_ = std::make_unique<svr::SServerRfb>(
      name.c_str(), desktop, manager_->getSecTypeFactoryMgr(), manager_->getCipherFactoryMgr(),
      manager_->getAuthProtoFactory());
  server_->addListener(this);
  server_->setCallback(this);
}

// Viewers are closed with closeReason_, which shutdown may have replaced. The callback is cleared
// last, after the listener and the manager attachment are gone.
KivServerCore::~KivServerCore() {
  owner_thread_.check("KivServerCore");
  server_->closeClients(closeReason_);
  server_->removeListener(this);
  if (attached_) manager_->attachCore(this, false);
  server_->setCallback(nullptr);
}

plat::String KivServerCore::expandedDesktopName() const {
  plat::DString out;
  plat::expandVariables(out, params::desktopName.getValue(), &variables_, false, true);
  return plat::String(out.c_str());
}

template <typename Fn>
void KivServerCore::broadcast(Fn fn) {
  auto cursor = modules_.begin();
  activeCursors_.push_back(&cursor);
  struct Unregister {
    std::vector<std::list<SModule*>::iterator*>& cursors;
    std::list<SModule*>::iterator* cursor;
    ~Unregister() { std::erase(cursors, cursor); }
  } unregister{activeCursors_, &cursor};
  while (cursor != modules_.end()) {
    SModule* module = *cursor;
    ++cursor;
    if (fn(module)) break;
  }
}

void KivServerCore::addRemoveModule(SModule* module, bool add) {
  owner_thread_.check("KivServerCore");
  if (add) {
    // end() is checked on every step, so a module appended during a broadcast is still reached by
    // the walk in progress.
    modules_.push_back(module);
    return;
  }
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return;
  // Example: with modules A, B, C, the cursor sits on B while A's handler runs; if that handler
  // removes B, the cursor moves to C before the erase, so it never points at a freed node.
  for (std::list<SModule*>::iterator* cursor : activeCursors_)
    if (*cursor == it) ++*cursor;
  modules_.erase(it);
  // Only one copy is erased, so a module added twice fails this check when it is removed.
  PLAT_ASSERT(std::find(modules_.begin(), modules_.end(), module) == modules_.end());
}

void KivServerCore::configChanged() {
  logs::kivServerCore.debug("configChanged");
  // The name is re-expanded before the modules hear the change, and the status refresh comes after
  // them.
  plat::String name = expandedDesktopName();
  server_->setDesktopName(name.c_str());
  broadcast([this](SModule* m) {
    m->configChanged(this);
    return false;
  });
  updateStatus();
}

void KivServerCore::updateStatus() {
  logs::kivServerCore.debug("updateStatus");
  // Status texts are produced in the user interface's locale. Both databases batch their changes
  // until EndBatch ends them, which also happens if a module throws; the two are ended in the
  // reverse order.
  loc::LocaleSetter locale(uiComms_.getLocale());
  infoDb_.setBatch(true);
  eventDb_.setBatch(true);
  struct EndBatch {
    KivServerCore* core;
    ~EndBatch() {
      core->eventDb_.setBatch(false);
      core->infoDb_.setBatch(false);
    }
  } endBatch{this};
  broadcast([this](SModule* m) {
    m->updateStatus(this);
    return false;
  });
}

void KivServerCore::showStatus() {
  bool shown = false;
  // The first module that returns true stops the walk. If none does, including when there are no
  // modules, the user interface shows its own dialog.
  broadcast([&shown](SModule* m) { return shown = m->showStatus(); });
  if (!shown) uiComms_.showStatusDialog();
}

void KivServerCore::uiStarted(bool started) {
  // Features and the current connection state reach the user interface before the modules hear of
  // the start. The status refresh and the connection list follow after them.
  if (started) {
    uiComms_.sendFeatures(*manager_);
    uiComms_.desktopStarted(hasActiveConnections());
  }
  broadcast([started](SModule* m) {
    m->uiStarted(started);
    return false;
  });
  if (started) {
    updateStatus();
    uiComms_.sendActiveConnections();
  }
}

void KivServerCore::addRemoveExtension(rfb::Extension* ext, bool add) {
  server_->addRemoveExtension(ext, add);
}

void KivServerCore::shutdown(const rfb::ConnClose* reason) {
  // Without an owner the request is ignored and closeReason_ is left as it was. A null reason
  // picks the service code in service mode and the closed-by-user code otherwise.
  if (!owner_) return;
  if (reason) {
    closeReason_ = *reason;
  } else {
    closeReason_ =
        rfb::ConnClose(loc::tr("svr_server_stopped"), "ServerShutdown",
                       mode() == kModeService ? kCodeServerShutdownService : kCodeServerShutdown);
  }
  owner_->quit();
}

void KivServerCore::giveUpLaunching(const plat::Exception& e) {
  // Only the first failure's text is kept; later calls still shut down.
  if (launchFailure_.isNull()) launchFailure_ = plat::String(e.str());
  shutdown(nullptr);
}

void KivServerCore::desktopUserChanged() {
  broadcast([this](SModule* m) {
    m->desktopUserChanged(this);
    return false;
  });
}

void KivServerCore::sessionLocked(bool locked) {
  broadcast([locked](SModule* m) {
    m->sessionLocked(locked);
    return false;
  });
}

void KivServerCore::reload() {
  // Modules reload first, so configChanged then sees their reloaded state.
  broadcast([](SModule* m) {
    m->reload();
    return false;
  });
  configChanged();
}

void KivServerCore::disconnectClient(const char* peerName, const char* localEndpoint) {
  rfb::ConnClose reason(loc::tr("svr_server_userinitiated_close"), "SessionClosed",
                        kCodeClosedByUser);
  server_->disconnectClient(peerName, localEndpoint, reason);
}

void KivServerCore::uiActivated() {
  broadcast([](SModule* m) {
    m->uiActivated();
    return false;
  });
}

void KivServerCore::localeChanged() {
  broadcast([](SModule* m) {
    m->localeChanged();
    return false;
  });
}

void KivServerCore::pixelBufferChanged(svr::SServerRfb*) {
  broadcast([](SModule* m) {
    m->pixelBufferChanged();
    return false;
  });
}

void KivServerCore::connectionStateChanged(svr::SConn* conn, int stage) {
  // A viewer is counted in when it reaches stage 3. On removal it is counted out only if its last
  // stage was past 2.
  if (stage == 3) account(conn, true);
}

void KivServerCore::connectionRemoved(svr::SConn* conn, int lastStage) {
  if (lastStage > 2) account(conn, false);
}

void KivServerCore::connectionPermissionsChanged(svr::SConn* conn,
                                                 const kdauth::Permissions& previous) {
  broadcast([conn, &previous](SModule* m) {
    m->connectionChanged(conn, previous);
    return false;
  });
}

void KivServerCore::account(svr::SConn* conn, bool added) {
  // The core's own count: a server closing all its viewers at once has none active left when
  // it reports the first removal, which would end the session once per viewer.
  if (added ? !counted_.insert(conn).second : counted_.erase(conn) == 0) return;
  uiComms_.sendConnection(*conn, added);
  updateStatus();
  const int count = static_cast<int>(counted_.size());
  logs::kivServerCore.debug("Users connected: %d", count);
  // Example with two viewers: the first add gives a count of 1 and signals active; the second add
  // (count 2) and the first removal (count 1) signal nothing; the last removal (count 0) signals
  // inactive.
  if ((added && count == 1) || (!added && count == 0)) {
    uiComms_.desktopStarted(added);
    broadcast([this, added](SModule* m) {
      m->sessionActive(added, this);
      return false;
    });
    if (owner_) owner_->sessionActive(added);
  }
}

}  // namespace score
