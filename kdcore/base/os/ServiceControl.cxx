/*
 * Carries out the service-control operations against one ScmBackend picked by backend(), which is
 * either the one given to setScmBackend or one made on first use. A ServiceConfig goes to a
 * systemd unit with serviceUnitText and comes back with parseServiceUnit, and the failure actions
 * travel through that text as StartLimit and Restart settings. Each operation opens the manager
 * (openScm) before touching a service, and rethrows backend errors under its own message with the
 * backend's error code. startService and stopService ask for the change and then poll the state
 * with the backend's own sleep.
 */
#include <os/ServiceControl.h>

#include <os/Service.h>
#include <os/TestFeatures.h>

#include <plat/CmdLine.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace os {

namespace {

plat::LogSrc vlog("ServiceControl");

// pollFor sleeps kFirstPollMs once, then kPollMs after every read that misses the wanted state.
constexpr int kFirstPollMs = 500;
constexpr int kPollMs = 1000;
// Restart counts at or above this become one repeated restart action, written as
// StartLimitIntervalSec=0.
constexpr int kUnlimitedRestarts = 100;

// Set by setScmBackend and takes precedence over the made back-end; null falls back to it.
ScmBackend* chosen = nullptr;

ScmBackend& backend() {
  if (chosen) return *chosen;
  // A folder of services stands in for systemd only where the test features are on, so no
  // one else can point a root process at services of their own.
  static std::unique_ptr<ScmBackend> made = [] {
    const char* folder = std::getenv(kScmFolderVariable);
    if (folder && *folder && plat::testFeaturesEnabled()) {
      vlog.info("services are kept in %s", folder);
      return makeFolderScmBackend(folder);
    }
    return makeSystemdScmBackend();
  }();
  return *made;
}

ScmBackend& openScm(bool forChanges) {
  ScmBackend& b = backend();
  if (!b.open(forChanges))
    throw plat::SystemException("Unable to open Service Control Manager", errno ? errno : EIO);
  return b;
}

void checkValue(const char* value) {
  // A null value passes; a CR or LF would let the value start a unit line of its own.
  if (value && strpbrk(value, "\r\n")) throw plat::Exception("bad service configuration");
}

// systemd's quoting of one ExecStart argument: in double quotes, with its specifiers and
// variables kept literal.
void appendUnitArg(plat::DString& out, const char* arg) {
  // Example: the arguments a and x"$1 give "a" "x\"$$1", separated by one space.
  if (out.length() > 0) out.append(" ");
  out.append("\"");
  for (const char* p = arg; *p; ++p) {
    switch (*p) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '$':
        out.append("$$");
        break;
      case '%':
        out.append("%%");
        break;
      default:
        out.append(p, 1);
    }
  }
  out.append("\"");
}

// The value of "key=" in the unit text, or null.
plat::String unitValue(const char* text, const char* key) {
  size_t n = strlen(key);
  // Scans whole lines from their start, so key Description does not match
  // X-Kandrel-Description=...; the first matching line wins, whatever its section.
  for (const char* line = text; line && *line;) {
    const char* end = strchr(line, '\n');
    size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
    // len > n together with line[n] == '=' accepts "Restart=" (empty value) but not "Restarts=x".
    if (len > n && strncmp(line, key, n) == 0 && line[n] == '=')
      return plat::String(line + n + 1, static_cast<int>(len - n - 1));
    line = end ? end + 1 : nullptr;
  }
  return plat::String();
}

}  // namespace

FailureActions buildFailureActions(int restarts, uint32_t delayMs, uint32_t resetSeconds) {
  FailureActions fa;
  fa.resetSeconds = resetSeconds;
  // Example: restarts 3 gives three restart actions then a none action; 100 or more gives no loop,
  // then a single restart; 0 or negative gives a single none.
  int n = restarts < kUnlimitedRestarts && restarts > 0 ? restarts : 0;
  for (int i = 0; i < n; ++i)
    fa.actions.push_back({ScAction::restart, delayMs});
  fa.actions.push_back(
      {restarts >= kUnlimitedRestarts ? ScAction::restart : ScAction::none, delayMs});
  return fa;
}

plat::String serviceUnitText(const ServiceConfig& c) {
  // Line breaks are checked before anything is written, so a bad value throws without producing
  // any text.
  for (const plat::String* v : {&c.displayName, &c.description, &c.commandLine})
    checkValue(v->c_str());
  std::vector<plat::String> args;
  plat::parseCmdLine(args, c.commandLine.c_str() ? c.commandLine.c_str() : "");
  // A null or blank command line parses to no arguments and is refused here.
  if (args.empty()) throw plat::Exception("bad service configuration");
  plat::DString exec;
  for (const plat::String& a : args)
    appendUnitArg(exec, a.c_str());

  // Counting restart actions turns buildFailureActions(3, ...) into 3, written back as
  // StartLimitBurst=4: three restarts plus the first start.
  size_t restarts = 0;
  for (const ScAction& a : c.failureActions.actions)
    restarts += a.type == ScAction::restart ? 1 : 0;
  bool unlimited = !c.failureActions.actions.empty() &&
                   c.failureActions.actions.back().type == ScAction::restart;
  // Only the first action's delay is written; every action made by buildFailureActions has the
  // same delay.
  uint32_t delay = c.failureActions.actions.empty() ? 0 : c.failureActions.actions[0].delayMs;

  plat::DString t;
  t.appendFmt("[Unit]\nDescription=%s\n", c.displayName.c_str() ? c.displayName.c_str() : "");
  if (c.description.c_str()) t.appendFmt("X-Kandrel-Description=%s\n", c.description.c_str());
  // The command line is also kept verbatim so parseServiceUnit gets the text back without undoing
  // the ExecStart quoting.
  t.appendFmt("X-Kandrel-CommandLine=%s\n", c.commandLine.c_str());
  if (restarts > 0) {
    if (unlimited)
      t.append("StartLimitIntervalSec=0\n");
    else
      t.appendFmt("StartLimitIntervalSec=%u\nStartLimitBurst=%zu\n", c.failureActions.resetSeconds,
                  restarts + 1);
  }
  t.append("\n[Service]\nType=notify\nNotifyAccess=main\n");
  t.appendFmt("ExecStart=%s\n", exec.c_str());
  if (restarts > 0)
    t.appendFmt("Restart=on-failure\nRestartSec=%ums\n", delay);
  else
    t.append("Restart=no\n");
  t.append("\n[Install]\nWantedBy=multi-user.target\n");
  return plat::String(t.c_str());
}

ServiceConfig parseServiceUnit(const char* text) {
  ServiceConfig c;
  c.displayName = unitValue(text, "Description");
  c.description = unitValue(text, "X-Kandrel-Description");
  c.commandLine = unitValue(text, "X-Kandrel-CommandLine");
  plat::String restart = unitValue(text, "Restart");
  plat::String delay = unitValue(text, "RestartSec");
  plat::String interval = unitValue(text, "StartLimitIntervalSec");
  plat::String burst = unitValue(text, "StartLimitBurst");
  // strtoul stops at the unit suffix, so RestartSec=5000ms reads as 5000.
  uint32_t delayMs = delay.c_str() ? static_cast<uint32_t>(strtoul(delay.c_str(), nullptr, 10)) : 0;
  if (restart.c_str() && strcmp(restart.c_str(), "on-failure") == 0) {
    // StartLimitIntervalSec=0 marks the unlimited form; reset seconds then come back as 0.
    if (interval.c_str() && strcmp(interval.c_str(), "0") == 0)
      c.failureActions = buildFailureActions(kUnlimitedRestarts, delayMs, 0);
    else
      c.failureActions = buildFailureActions(
          burst.c_str() ? atoi(burst.c_str()) - 1 : 0, delayMs,
          interval.c_str() ? static_cast<uint32_t>(strtoul(interval.c_str(), nullptr, 10)) : 0);
  }
  return c;
}

void setScmBackend(ScmBackend* b) {
  chosen = b;
}

ScHandle openService(const char* name, bool forChanges) {
  ScmBackend& b = openScm(forChanges);
  // ENOENT lets callers tell a missing service from a manager that could not be opened.
  if (!b.exists(name)) throw plat::SystemException("Unable to open the service", ENOENT);
  return ScHandle(&b, name);
}

bool serviceExists(const char* name) {
  return openScm(false).exists(name);
}

uint32_t queryServiceState(const char* name) {
  // openService throws for a missing service before the state is asked.
  ScHandle s = openService(name);
  try {
    return s.backend()->state(name);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("unable to query the service", e.errorCode);
  }
}

void createService(const char* name, const char* displayName, const char* description,
                   const char* commandLine) {
  ScmBackend& b = openScm(true);
  if (b.exists(name)) {
    // Left as it is, except a command line that no longer starts this program.
    ScHandle s(&b, name);
    std::vector<plat::String> now = getServiceCommandLine(s);
    std::vector<plat::String> want;
    plat::parseCmdLine(want, commandLine);
    // Argument vectors are compared, not the texts, so a command line quoted differently but
    // splitting the same way is left alone.
    bool same = now.size() == want.size();
    for (size_t i = 0; same && i < now.size(); ++i)
      same = strcmp(now[i].c_str(), want[i].c_str()) == 0;
    if (!same) {
      vlog.info("Service %s: correcting its command line", name);
      setServiceCommandLine(s, commandLine);
    }
    return;
  }
  // A new service gets no failure actions here; setServiceFailureActions adds them later.
  ServiceConfig c;
  c.displayName = plat::String(displayName);
  c.description = plat::String(description);
  c.commandLine = plat::String(commandLine);
  c.startType = kServiceAutoStart;
  try {
    b.create(name, c);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("Unable to create service", e.errorCode);
  } catch (const plat::Exception&) {
    // Other plat::Exceptions from create become a SystemException with EINVAL, so callers see one
    // exception type.
    throw plat::SystemException("Unable to create service", EINVAL);
  }
}

namespace {

template <typename Change>
void changeConfig(ScHandle& service, Change change) {
  try {
    // Read, change, write back: fields the change does not touch keep their stored values.
    ServiceConfig c = service.backend()->config(service.name());
    change(c);
    service.backend()->setConfig(service.name(), c);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("Unable to change the service configuration", e.errorCode);
  } catch (const plat::Exception&) {
    throw plat::SystemException("Unable to change the service configuration", EINVAL);
  }
}

}  // namespace

void setServiceDescription(ScHandle& service, const char* description) {
  changeConfig(service,
               [description](ServiceConfig& c) { c.description = plat::String(description); });
}

void setServiceCommandLine(ScHandle& service, const char* commandLine) {
  changeConfig(service,
               [commandLine](ServiceConfig& c) { c.commandLine = plat::String(commandLine); });
}

void setServiceSecurity(const char* name) {
  ScHandle s = openService(name, true);
  try {
    s.backend()->secure(name);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("SetServiceObjectSecurity", e.errorCode);
  }
}

bool setServiceFailureActions(const char* name, int restarts, uint32_t delayMs,
                              uint32_t resetSeconds) {
  // Errors from opening the service still throw; only failures after it are logged and turned into
  // false.
  ScHandle s = openService(name, true);
  try {
    FailureActions fa = buildFailureActions(restarts, delayMs, resetSeconds);
    changeConfig(s, [&fa](ServiceConfig& c) { c.failureActions = fa; });
    return true;
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
    return false;
  }
}

void setServiceStartType(const char* name, uint32_t startType) {
  ScmBackend& b = openScm(true);
  // A missing service is skipped silently, unlike openService, which would throw.
  if (!b.exists(name)) return;
  ScHandle s(&b, name);
  try {
    changeConfig(s, [startType](ServiceConfig& c) { c.startType = startType; });
  } catch (const plat::SystemException& e) {
    // Replaces changeConfig's message, keeping its error code.
    throw plat::SystemException("Unable to set service startup type", e.errorCode);
  }
}

void setServiceAutoStart(const char* name) {
  setServiceStartType(name, kServiceAutoStart);
}

void setServiceDemandStart(const char* name) {
  setServiceStartType(name, kServiceDemandStart);
}

namespace {

// Polls the state: first after 500 ms, then every 1000 ms, polls reads in all.
bool pollFor(ScmBackend& b, const char* name, uint32_t state, int polls) {
  b.sleep(kFirstPollMs);
  // Example: polls 3 that all miss sleep 500 + 3 × 1000 ms before giving up, because a sleep also
  // follows the last read.
  for (int i = 0; i < polls; ++i) {
    if (b.state(name) == state) return true;
    b.sleep(kPollMs);
  }
  return false;
}

}  // namespace

void startService(const char* name, int polls) {
  // queryServiceState throws for a missing service, so starting one that does not exist fails
  // here.
  if (queryServiceState(name) == kServiceRunning) return;
  ScHandle s = openService(name, true);
  bool started;
  try {
    started = s.backend()->start(name);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("Unable to start the service", e.errorCode);
  }
  // start returning false (already running) or polls of 0 or less returns without waiting.
  if (!started || polls <= 0) return;
  if (!pollFor(*s.backend(), name, kServiceRunning, polls))
    throw plat::Exception("Timed out waiting for service to start");
}

void stopService(const char* name, int polls) {
  ScmBackend& b = openScm(true);
  // Unlike startService, a missing or already stopped service returns without an error.
  if (!b.exists(name) || b.state(name) == kServiceStopped) return;
  bool stopping;
  try {
    stopping = b.stop(name);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("Unable to stop the service", e.errorCode);
  }
  if (!stopping || polls <= 0) return;
  if (!pollFor(b, name, kServiceStopped, polls)) throw plat::Exception("Timed out");
}

void deleteService(const char* name) {
  ScmBackend& b = openScm(true);
  if (!b.exists(name)) return;
  try {
    b.remove(name);
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("Unable to remove the service", e.errorCode);
  }
}

std::vector<plat::String> getServiceCommandLine(ScHandle& service) {
  ServiceConfig c;
  try {
    c = service.backend()->config(service.name());
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("QueryServiceConfig", e.errorCode);
  }
  std::vector<plat::String> args;
  // A null stored command line parses as empty, giving an empty vector.
  plat::parseCmdLine(args, c.commandLine.c_str() ? c.commandLine.c_str() : "");
  return args;
}

plat::String getServiceDisplayName(ScHandle& service) {
  try {
    return service.backend()->config(service.name()).displayName;
  } catch (const plat::Exception&) {
    return plat::String();
  }
}

plat::String serviceStateName(uint32_t state) {
  switch (state) {
    case kServiceStopped:
      return plat::String("Stopped");
    case kServiceStopPending:
      return plat::String("Stopping");
    case kServiceRunning:
      return plat::String("Running");
    // States without a case here, such as kServiceStartPending (2), print as "Unknown (2)".
    default:
      return plat::strFormat("Unknown (%lu)", static_cast<unsigned long>(state));
  }
}

}  // namespace os
