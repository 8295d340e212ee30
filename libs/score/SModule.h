// A feature's per-core module and the core as its modules see it. The core calls its modules
// through the event slots below, in the order they were added; a module may be removed while
// the core is calling modules, also by itself.

#pragma once

#include <plat/Exception.h>
#include <plat/NonCopyable.h>

namespace io {
class CtrlComms;
class IoAcceptor;
class MsgIpc;
}  // namespace io
namespace kdauth {
class Permissions;
}
namespace rfb {
class ConnClose;
class Extension;
}  // namespace rfb
namespace svr {
class SConn;
class SServerRfb;
}  // namespace svr

namespace score {

class SModuleMgr;
class StatusDb;
class StatusEventDb;
class UiComms;
class UserHelper;

class SModule : public plat::NonCopyable {
 public:
  explicit SModule(SModuleMgr* core) : core(core) {}
  virtual ~SModule() = default;

  // After the configuration was applied or reloaded.
  virtual void configChanged(SModuleMgr* core) {}
  // Modules write their status here, under the user interface's locale.
  virtual void updateStatus(SModuleMgr* core) {}
  // First viewer in (true), last viewer out (false).
  virtual void sessionActive(bool active, SModuleMgr* core) {}
  virtual void desktopUserChanged(SModuleMgr* core) {}
  virtual void sessionLocked(bool locked) {}
  virtual void reload() {}
  virtual void uiStarted(bool started) {}
  // True when the module showed the status itself.
  virtual bool showStatus() { return false; }
  virtual void uiActivated() {}
  virtual void localeChanged() {}
  virtual void pixelBufferChanged() {}
  virtual void connectionChanged(svr::SConn* conn, const kdauth::Permissions& previous) {}

  SModuleMgr* const core;
};

class SModuleMgr {
 public:
  virtual ~SModuleMgr() = default;

  virtual void addRemoveModule(SModule* module, bool add) = 0;
  virtual void configChanged() = 0;
  virtual void updateStatus() = 0;
  virtual void showStatus() = 0;
  virtual void uiStarted(bool started) = 0;
  virtual void addRemoveExtension(rfb::Extension* ext, bool add) = 0;
  // Null: the default close reason.
  virtual void shutdown(const rfb::ConnClose* reason) = 0;
  // A helper process the server needs cannot be started at all: the server ends, and the
  // failure goes to the person as a failed start does (launchFailure).
  virtual void giveUpLaunching(const plat::Exception& e) = 0;
  virtual void desktopUserChanged() = 0;
  virtual void sessionLocked(bool locked) = 0;
  virtual void reload() = 0;
  // Either text null or empty: every viewer.
  virtual void disconnectClient(const char* peerName, const char* localEndpoint) = 0;
  virtual UiComms* getUiComms() = 0;
  virtual io::MsgIpc* getUiIpc() = 0;
  // Null without a desktop agent.
  virtual io::MsgIpc* getAgentIpc() = 0;
  virtual UserHelper* getUserHelper() = 0;
  virtual io::CtrlComms* getCtrlComms() { return nullptr; }
  virtual io::IoAcceptor* getServerAcceptor() = 0;
  virtual StatusDb* getInfoDb() = 0;
  virtual StatusDb* getEventDb() = 0;
  virtual StatusEventDb* getStatusEventDb() = 0;
  virtual bool hasActiveConnections() = 0;
  virtual int getInstanceId() = 0;
  virtual int getInstanceSeq() = 0;
  virtual svr::SServerRfb* getServer() = 0;
};

}  // namespace score
