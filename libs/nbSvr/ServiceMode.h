// The service mode ("-service"): the server run as the root service after an elevation, under
// the service runner (os::Service), with the server mode "service". The service logs into its
// own root-owned folder; the log folder that the user's process passes first, and any log
// path among the settings it passes on, are ignored, so that nothing unprivileged decides
// where root writes.

#pragma once

#include <os/Service.h>
#include <plat/TimerManager.h>

#include <memory>

namespace nbSvr {

class NbSvrManager;
class ServerApp;

class SService : public os::Service, private plat::Timer::Callback {
 public:
  // After a stop, the loop ends this much later.
  static constexpr int kStopDelayMs = 100;

  explicit SService(NbSvrManager* manager);
  ~SService() override;

  // The service thread: the server until the stop.
  int run() override;
  void stop(bool osShutdown) override;
  void sessionChange(uint32_t event, uint32_t session) override;

  ServerApp* app() const { return app_.get(); }

 private:
  bool timerFired(plat::Timer* timer) override;

  NbSvrManager* manager_;
  plat::Timer* stopTimer_ = nullptr;
  std::unique_ptr<ServerApp> app_;
};

// The settings that name files or folders to write: never taken from the service's command
// line.
bool isServicePathSetting(const char* arg);

// args: the arguments after "-service"; the first is the requesting process's log folder.
// Returns 0 when the service has stopped. backend null: systemd's.
int serviceAppMain(char** args, os::ServiceBackend* backend = nullptr);

}  // namespace nbSvr
