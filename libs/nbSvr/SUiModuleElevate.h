// The user-interface process's side of an elevation (the module "Elevate"). On "elevate" from
// the server it starts the elevated helper (once per process), copies the named module states
// from the user-mode store into the service's store through the helper, leaves the name of a
// private pipe there ("uiPipeName"), has the helper install and start the service and waits up
// to 12000 ms for the service to connect to that pipe. Then the server channel moves onto the
// service's connection and the user-mode server hears "elevateSucceeded"; on any failure the
// helper removes the service and what was copied, and the server hears "elevateFailed".
//
// Main thread only. Log source "SUiModuleElevate".

#pragma once

#include <nbSvr/ElevateHelper.h>

#include <sui/SUiModule.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <os/NamedPipe.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>
#include <vector>

namespace nbSvr {

class SUiModuleElevate : public sui::SUiModule,
                         private io::MsgIpc::Reader,
                         private io::IoAcceptor,
                         private plat::Timer::Callback {
 public:
  static constexpr int kServiceTimeoutMs = 12000;

  explicit SUiModuleElevate(sui::SUiModuleMgr* app,
                            ElevateHelperClient::Launcher launcher = nullptr);
  ~SUiModuleElevate() override;

  // The start dialog's test controls: elevation with an account given by hand.
  virtual void elevateTestRequested(const char* user, const char* password);

  // For tests.
  bool pending() const { return timer_.isRunning(); }
  plat::Timer& timer() { return timer_; }
  const char* pipeName() const { return listener_ ? listener_->name() : nullptr; }
  ElevateHelperClient& helper() { return helper_; }

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void accept(io::Io* io) override;
  bool timerFired(plat::Timer* timer) override;

  void onElevate(rdr::InStream& body);
  void startElevation(const char* user, const char* password, const char* folder,
                      const std::vector<plat::String>& names);
  std::vector<plat::String> serviceArgs();
  void abortElevation();

  ElevateHelperClient helper_;
  std::unique_ptr<os::NamedPipeListener> listener_;
  plat::Timer timer_{this};
  plat::String failText_;
  plat::String failType_;
  // What this elevation put into the service's store, removed again by an abort: the helper
  // never empties the whole store for its peer.
  std::vector<plat::String> copied_;
};

}  // namespace nbSvr
