// One RFB server with everything that belongs to it: the server and its viewers, the channel
// to the user-interface process, the control-channel acceptor, the "Info" and "Event" status
// databases and the modules the enabled features made for it. It carries every event to its
// modules in the order they were added, counts the viewers and tells its owner when the first
// one comes and the last one goes. The databases have no writer: the user-interface process
// reads none of their messages, so nothing of them goes to it. Main thread only.

#pragma once

#include <score/SModule.h>
#include <score/StatusDb.h>
#include <score/UiComms.h>

#include <svr/SServerRfb.h>

#include <io/CtrlComms.h>
#include <plat/OwnerThread.h>
#include <rfb/ConnClose.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace svr {
class AgentMgr;
}

namespace score {

class SFeatureManager;

class KivServerCore : public SModuleMgr,
                      public svr::SServerRfbCallback,
                      public svr::ConnNotifier::Callback {
 public:
  class Callback {
   public:
    // End the server.
    virtual void quit() = 0;
    virtual svr::AgentMgr* getAgentMgr() { return nullptr; }
    // First viewer in, last viewer out.
    virtual void sessionActive(bool active) {}
    virtual ~Callback() = default;
  };

  KivServerCore(svr::SDesktop* desktop, Callback* owner, int instanceId, int instanceSeq);
  // Closes the viewers with the close reason, then detaches from the manager when attached.
  ~KivServerCore() override;

  // SModuleMgr.
  void addRemoveModule(SModule* module, bool add) override;
  void configChanged() override;
  void updateStatus() override;
  void showStatus() override;
  void uiStarted(bool started) override;
  void addRemoveExtension(rfb::Extension* ext, bool add) override;
  void shutdown(const rfb::ConnClose* reason) override;
  void giveUpLaunching(const plat::Exception& e) override;
  void desktopUserChanged() override;
  void sessionLocked(bool locked) override;
  void reload() override;
  void disconnectClient(const char* peerName, const char* localEndpoint) override;
  UiComms* getUiComms() override { return &uiComms_; }
  io::MsgIpc* getUiIpc() override { return uiComms_.channel(); }
  io::MsgIpc* getAgentIpc() override { return agentIpc_; }
  UserHelper* getUserHelper() override { return userHelper_; }
  io::CtrlComms* getCtrlComms() override { return &ctrlComms_; }
  io::IoAcceptor* getServerAcceptor() override { return server_.get(); }
  StatusDb* getInfoDb() override { return &infoDb_; }
  StatusDb* getEventDb() override { return &eventDb_; }
  StatusEventDb* getStatusEventDb() override { return &eventDb_; }
  bool hasActiveConnections() override { return server_->countActiveConns() > 0; }
  int getInstanceId() override { return instanceId_; }
  int getInstanceSeq() override { return instanceSeq_; }
  svr::SServerRfb* getServer() override { return server_.get(); }

  // From the user-interface link.
  void uiActivated();
  void localeChanged();

  // The owner's settings.
  void setAgentIpc(io::MsgIpc* ipc) { agentIpc_ = ipc; }
  void setUserHelper(UserHelper* helper) { userHelper_ = helper; }
  void setAttached() { attached_ = true; }
  Callback* owner() const { return owner_; }
  const rfb::ConnClose& closeReason() const { return closeReason_; }
  // Null unless giveUpLaunching ended the server: then the failure's text.
  const plat::String& launchFailure() const { return launchFailure_; }
  const std::list<SModule*>& modules() const { return modules_; }

  // svr::SServerRfbCallback.
  void pixelBufferChanged(svr::SServerRfb* server) override;
  // svr::ConnNotifier::Callback.
  void connectionStateChanged(svr::SConn* conn, int stage) override;
  void connectionRemoved(svr::SConn* conn, int lastStage) override;
  void connectionPermissionsChanged(svr::SConn* conn, const kdauth::Permissions& previous) override;

 private:
  // Calls fn on every module; modules may come and go meanwhile.
  template <typename Fn>
  void broadcast(Fn fn);
  plat::String expandedDesktopName() const;
  void account(svr::SConn* conn, bool added);

  SFeatureManager* manager_;
  Callback* owner_;
  std::map<plat::String, plat::String> variables_;
  int instanceId_;
  int instanceSeq_;
  rfb::ConnClose closeReason_;
  plat::String launchFailure_;
  UiComms uiComms_;
  io::MsgIpc* agentIpc_ = nullptr;
  UserHelper* userHelper_ = nullptr;
  io::CtrlComms ctrlComms_;
  StatusEventDb eventDb_;
  StatusDb infoDb_{"Info"};
  std::unique_ptr<svr::SServerRfb> server_;
  std::list<SModule*> modules_;
  // The viewers counted in and not yet out.
  std::set<svr::SConn*> counted_;
  std::vector<std::list<SModule*>::iterator*> activeCursors_;
  bool attached_ = false;
  plat::OwnerThread owner_thread_;
};

}  // namespace score
