// Running as the system service: the dispatcher on the main thread turns the service
// manager's controls into named messages, and the runner on the service thread runs the
// service body on its own loop and reports its state.
//
// The two threads talk over a pipe pair with named messages: the dispatcher's end is the
// channel "ToRunner", the runner's "ToDispatcher". Every service operation runs on the service
// thread, the same thread as the service's own work. Where the controls come from and where
// the state goes is the ServiceBackend: systemd (signals, logind and sd_notify) in the
// program, a fake in tests. Log source "Service".

#pragma once

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <os/PipePair.h>

#include <plat/String.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace os {

// Service states, controls and the status reported, by their values on the wire.
enum : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
enum : uint32_t {
  kControlStop = 1,
  kControlInterrogate = 4,
  kControlShutdown = 5,
  kControlParamChange = 6,
  kControlPowerEvent = 13,
  kControlSessionChange = 14,
};
inline constexpr uint32_t kErrorCallNotImplemented = 120;
inline constexpr uint32_t kServiceOwnProcess = 0x10;
inline constexpr uint32_t kAcceptStop = 0x1, kAcceptShutdown = 0x4, kAcceptPowerEvent = 0x40,
                          kAcceptSessionChange = 0x80;
// Power events: suspending, resumed.
inline constexpr uint32_t kPowerSuspend = 4, kPowerResumeSuspend = 7;

struct ServiceStatus {
  uint32_t serviceType = kServiceOwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 30000;
};

class Service;
class ServiceBackend;
class ServiceDispatcher;

class ServiceRunner : public io::MsgIpc::Reader {
 public:
  class Loop {
   public:
    explicit Loop(ServiceRunner* runner) : runner_(runner) {}
    // Serves the service thread's loop until quit; returns 0.
    int run();
    // Ends run and reports STOP_PENDING.
    void quit();

    io::FdManager& manager() { return manager_; }

   private:
    ServiceRunner* runner_;
    io::FdManager manager_;
    bool quit_ = false;
  };

  // Service thread: takes the runner's end of the dispatcher's pipe pair.
  ServiceRunner(Service* service, ServiceBackend* backend, io::Io* end);
  ~ServiceRunner() override;

  void setStatus(uint32_t state);
  const ServiceStatus& status() const { return status_; }

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  // The service thread's body: the whole life of the service.
  static void serviceMain(Service* service, ServiceBackend* backend, io::Io* end);

 private:
  Service* service_;
  ServiceBackend* backend_;
  ServiceStatus status_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<io::MsgIpc> ipc_;
};

class Service {
 public:
  explicit Service(const char* name) : name_(name) {}
  virtual ~Service() = default;

  virtual void start() {}
  // The service's work; usually builds on loop() and runs it. Its result is the exit code.
  virtual int run() = 0;
  // By default quits the loop.
  virtual void stop(bool osShutdown);
  virtual void reloadParams() {}
  virtual void powerEvent(uint32_t eventType) {}
  virtual void sessionChange(uint32_t eventType, uint32_t sessionId) {}

  const char* name() const { return name_.c_str(); }
  // The running service's loop; null while not running.
  ServiceRunner::Loop* loop() const { return loop_; }

  int argc = 0;
  char** argv = nullptr;

 private:
  friend class ServiceRunner;
  plat::String name_;
  ServiceRunner::Loop* loop_ = nullptr;
};

// Where controls come from and where the state goes.
class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;
  // Connects to the service manager; false when the process was not started by one.
  virtual bool connect(const char* serviceName) = 0;
  // Delivers controls to dispatcher.control on the calling (main) thread until finished, a
  // descriptor that becomes readable once the service thread is done, is readable.
  virtual void runControls(ServiceDispatcher& dispatcher, int finished) = 0;
  // Reports a status; false (with errno) when it could not be reported. Service thread.
  virtual bool setStatus(const ServiceStatus& status) = 0;
};

// Runs the service until the service manager ends it; throws plat::SystemException
// "StartServiceCtrlDispatcher" when the process was not started by one. The systemd back-end
// unless one is given.
void runServiceDispatcher(Service& service, ServiceBackend* backend = nullptr);

// The systemd back-end: SIGTERM stops, SIGHUP reloads the parameters, logind's
// PrepareForShutdown stops for a shutdown, PrepareForSleep gives power events and new or
// removed sessions session changes; states go to sd_notify.
std::unique_ptr<ServiceBackend> makeSystemdServiceBackend();

class ServiceDispatcher {
 public:
  ServiceDispatcher(Service* service, ServiceBackend* backend);
  ~ServiceDispatcher();

  // Turns one control into its message to the runner; 0, or kErrorCallNotImplemented for a
  // control that is not handled. Main thread.
  uint32_t control(uint32_t code, uint32_t eventType, uint32_t sessionId);

  static ServiceDispatcher* inst;

 private:
  friend class ServiceRunner;
  friend void runServiceDispatcher(Service&, ServiceBackend*);
  // What it serves, kept with it though the runner is the one that uses them.
  [[maybe_unused]] Service* service_;
  [[maybe_unused]] ServiceBackend* backend_;
  PipePair pair_;
  io::MsgIpc ipc_;
};

const char* serviceStatusName(uint32_t state);

}  // namespace os
