// Installing, configuring, starting, stopping and removing the program's system service.
//
// The operations go to a service manager back-end: systemd (a unit file in
// /etc/systemd/system driven with systemctl) in the program, a fake in tests. A service is
// described by a display name, a description, its command line (Windows quoting, split into
// the argument vector it is started with), its start type and its failure actions.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace os {

inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;

struct ScAction {
  enum Type { none = 0, restart = 1 };
  Type type;
  uint32_t delayMs;
  bool operator==(const ScAction&) const = default;
};

struct FailureActions {
  uint32_t resetSeconds = 0;
  std::vector<ScAction> actions;
  bool operator==(const FailureActions&) const = default;
};

// restarts below 100: that many restarts, then none; 100 or more: one restart, repeated for
// every further failure.
FailureActions buildFailureActions(int restarts, uint32_t delayMs, uint32_t resetSeconds);

struct ServiceConfig {
  plat::String displayName;
  plat::String description;
  plat::String commandLine;
  uint32_t startType = kServiceAutoStart;
  FailureActions failureActions;
};

// A systemd unit for the service and back: values may not hold line breaks (plat::Exception
// "bad service configuration"), so no value can add settings of its own.
plat::String serviceUnitText(const ServiceConfig& config);
ServiceConfig parseServiceUnit(const char* text);

class ScmBackend {
 public:
  virtual ~ScmBackend() = default;
  // False (with errno) when the service manager cannot be reached, or not for changes.
  virtual bool open(bool forChanges) = 0;
  virtual bool exists(const char* name) = 0;
  // The service's state (kServiceStopped ...); throws plat::SystemException.
  virtual uint32_t state(const char* name) = 0;
  virtual void create(const char* name, const ServiceConfig& config) = 0;
  virtual ServiceConfig config(const char* name) = 0;
  virtual void setConfig(const char* name, const ServiceConfig& config) = 0;
  // Only its owner (root) may change the service.
  virtual void secure(const char* name) = 0;
  // False when it was running (start) or not running (stop) already.
  virtual bool start(const char* name) = 0;
  virtual bool stop(const char* name) = 0;
  virtual void remove(const char* name) = 0;
  virtual void sleep(int ms) = 0;
};

std::unique_ptr<ScmBackend> makeSystemdScmBackend();
// A service manager of our own, for machines without systemd and for tests: each service is a
// unit file in folder, and a started service is a detached process (a session of its own,
// standard streams on /dev/null) run as systemd would run it: with INVOCATION_ID set, so that
// it runs under the systemd service back-end, and stopped by SIGTERM. The operations take it
// instead of systemd's when kScmFolderVariable names the folder and the test features are on.
std::unique_ptr<ScmBackend> makeFolderScmBackend(const char* folder);
inline constexpr const char* kScmFolderVariable = "KANDREL_SCM_FOLDER";
// The back-end of the operations below; null restores systemd's.
void setScmBackend(ScmBackend* backend);

// One opened service.
class ScHandle {
 public:
  ScHandle() = default;
  ScHandle(ScmBackend* backend, const char* name) : backend_(backend), name_(name) {}
  bool valid() const { return backend_ != nullptr; }
  ScmBackend* backend() const { return backend_; }
  const char* name() const { return name_.c_str(); }

 private:
  ScmBackend* backend_ = nullptr;
  plat::String name_;
};

// plat::SystemException "Unable to open Service Control Manager" when the manager cannot be
// reached; "Unable to open the service" when the service does not exist.
ScHandle openService(const char* name, bool forChanges = false);
bool serviceExists(const char* name);
// SystemException "unable to query the service".
uint32_t queryServiceState(const char* name);
// Creates the service, starting automatically as root. An existing service keeps its
// settings, but its command line is checked and corrected.
void createService(const char* name, const char* displayName, const char* description,
                   const char* commandLine);
// SystemException "Unable to change the service configuration" on failure.
void setServiceDescription(ScHandle& service, const char* description);
void setServiceCommandLine(ScHandle& service, const char* commandLine);
void setServiceSecurity(const char* name);
bool setServiceFailureActions(const char* name, int restarts, uint32_t delayMs,
                              uint32_t resetSeconds);
// SystemException "Unable to set service startup type"; nothing for a missing service.
void setServiceStartType(const char* name, uint32_t startType);
void setServiceAutoStart(const char* name);
void setServiceDemandStart(const char* name);
// Polls once after 500 ms, then every 1000 ms, polls times: Exception "Timed out waiting for
// service to start" / "Timed out". SystemException "Unable to start the service" / "Unable to
// stop the service".
void startService(const char* name, int polls);
void stopService(const char* name, int polls);
// SystemException "Unable to remove the service"; nothing for a missing service.
void deleteService(const char* name);
// SystemException "QueryServiceConfig".
std::vector<plat::String> getServiceCommandLine(ScHandle& service);
// Null when it cannot be read.
plat::String getServiceDisplayName(ScHandle& service);
plat::String serviceStateName(uint32_t state);

}  // namespace os
