// The user-interface process ("-ui"): the server starts it in the desktop user's session over a
// launch pipe. UiApp is the application its modules see: it owns the channel to the server
// ("server") and the server link's reader, creates the modules in their fixed order, passes the
// server's broadcasts to them, and ends the process (exit code 0) when the server goes.
//
// Main thread only.
#pragma once

#include <sui/SUiModule.h>
#include <sui/ServerComms.h>

#include <io/MsgIpc.h>

#include <memory>
#include <vector>

namespace nbSvr {

class UiDlgFactory;

class UiApp : public sui::SUiModuleMgr,
              public sui::ServerComms::Callback,
              public io::MsgIpc::Callback {
 public:
  // Takes connection (to the server) over and creates the modules.
  explicit UiApp(io::Io* connection);
  ~UiApp() override;

  io::MsgIpc* serverChannel() override { return &channel_; }
  sui::ServerComms* serverComms() override { return &comms_; }

  // sui::ServerComms::Callback
  void desktopStarted(bool started) override { broadcastDesktopStarted(started); }
  void updateFeatures(const sui::FeatureMap& features) override {
    SUiModuleMgr::updateFeatures(features);
  }

  // io::MsgIpc::Callback: the server ended or the pipe broke.
  void msgIpcClosed(io::MsgIpc& ipc) override;

 private:
  void createModules();

  io::MsgIpc channel_;
  sui::ServerComms comms_;
  // The session dialogs, on the toolkit the process chose.
  std::unique_ptr<UiDlgFactory> dialogs_;
  // In order of creation; destroyed from the last.
  std::vector<std::unique_ptr<sui::SUiModule>> modules_;
};

// Connects to the server over the launch pipe that the arguments at cursor describe, moving the
// cursor past them. The server must be the account "-sid" names, else root (the service).
io::IoPtr connectToServer(char**& cursor);

// The toolkit's back-end, chosen once at start: the X display where $DISPLAY names one that
// opens, else headless (no windows; the server's link and the modules work all the same).
enum class UiBackend { kHeadless, kX11 };
UiBackend chooseUiBackend();

// Started with "-debugui": a start without a server, for working on the dialogs.
bool debugUi();

}  // namespace nbSvr
