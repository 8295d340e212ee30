// The core as a single module sees it: the names of the extensions it offers, and a "Ui"
// channel of the test's choosing (none by default). Everything else is absent.

#pragma once

#include <score/SModule.h>

#include <rfb/Extension.h>

#include <set>
#include <string>

namespace score::test {

struct FakeModuleMgr : SModuleMgr {
  void addRemoveModule(SModule*, bool) override {}
  void configChanged() override {}
  void updateStatus() override {}
  void showStatus() override {}
  void uiStarted(bool) override {}
  void addRemoveExtension(rfb::Extension* ext, bool add) override {
    if (add)
      offered.insert(ext->name());
    else
      offered.erase(ext->name());
  }
  void shutdown(const rfb::ConnClose*) override {}
  void giveUpLaunching(const plat::Exception&) override {}
  void desktopUserChanged() override {}
  void sessionLocked(bool) override {}
  void reload() override {}
  void disconnectClient(const char*, const char*) override {}
  UiComms* getUiComms() override { return nullptr; }
  io::MsgIpc* getUiIpc() override { return ui; }
  io::MsgIpc* getAgentIpc() override { return nullptr; }
  UserHelper* getUserHelper() override { return nullptr; }
  io::IoAcceptor* getServerAcceptor() override { return nullptr; }
  StatusDb* getInfoDb() override { return nullptr; }
  StatusDb* getEventDb() override { return nullptr; }
  StatusEventDb* getStatusEventDb() override { return nullptr; }
  bool hasActiveConnections() override { return false; }
  int getInstanceId() override { return 0; }
  int getInstanceSeq() override { return 0; }
  svr::SServerRfb* getServer() override { return nullptr; }

  io::MsgIpc* ui = nullptr;
  std::set<std::string> offered;
};

}  // namespace score::test
