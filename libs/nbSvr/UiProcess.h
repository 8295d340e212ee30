// The server's supervision of its user-interface process ("-ui"): the feature "NbSvrUiProcess"
// gives each server core a module that starts the process in the desktop user's session,
// attaches its pipe to the core's "Ui" channel, and acts when it goes: the user-mode server
// ends, the service starts a new one after 2 s. After an elevation the service reconnects
// instead to the process that asked for it, through the pipe name that process left in the
// state store ("uiPipeName"); the name is used once, and a pipe that is gone, or whose server is
// not the desktop user, leads to a new process.
//
// Main thread only: the timer, the channel and the user helper's reports.
#pragma once

#include <score/SFeature.h>
#include <score/SModule.h>
#include <score/UserHelper.h>

#include <io/MsgIpc.h>
#include <os/LaunchWithPipe.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

namespace nbSvr {

class SFeatureNbSvrUiProcess : public score::SFeature {
 public:
  explicit SFeatureNbSvrUiProcess(score::SFeatureManager* manager)
      : SFeature("NbSvrUiProcess", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

class SModuleNbSvrUiProcess : public score::SModule,
                              private plat::Timer::Callback,
                              private io::MsgIpc::Callback,
                              private score::UserHelperCallback {
 public:
  // Restart delays: the desktop user changed without and with a connected user interface; the
  // service's user interface went away; a launch failed.
  static constexpr int kUserChangedMs = 100;
  static constexpr int kUserChangedConnectedMs = 500;
  static constexpr int kServiceRestartMs = 2000;
  static constexpr int kLaunchFailedMs = 5000;

  explicit SModuleNbSvrUiProcess(score::SModuleMgr* core);
  ~SModuleNbSvrUiProcess() override;

  void desktopUserChanged(score::SModuleMgr* core) override;

  // The restart timer's state, for tests.
  const plat::Timer& restartTimer() const { return timer_; }

 private:
  bool timerFired(plat::Timer* timer) override;
  void msgIpcClosed(io::MsgIpc& ipc) override;
  void launched(score::UserHelper* helper, io::IoPtr io) override;
  void launchFailed(score::UserHelper* helper, const plat::Exception& e) override;

  void launch();
  // The process that asked for an elevation, through its stored pipe; false when there is
  // none to reach.
  bool reconnect();
  void restartIn(int ms);

  plat::Timer timer_{this};
  plat::String lastFailure_;
  // The launch blocks the server's loop while it waits, so the wait grows less than the agent's.
  os::LaunchPatience patience_{20000};
  os::LaunchRefusals refusals_;
};

}  // namespace nbSvr
