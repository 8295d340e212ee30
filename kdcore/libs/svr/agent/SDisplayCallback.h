// What the agent's display reports to its owner (the agent application), and the monitor
// selection between them.
#pragma once

#include <svr/agent/SKeyboard.h>

#include <os/MonitorInfo.h>

namespace svr {

class MonitorSelectResponse {
 public:
  virtual ~MonitorSelectResponse() = default;
  // The monitors, the one fixed by DisplayDevice (empty: none) and the one shown now (empty:
  // all of them).
  virtual void monitorsUpdated(const os::MonitorDescList& monitors, const char* fixed,
                               const char* current) = 0;
};

class MonitorSelectCallback {
 public:
  virtual ~MonitorSelectCallback() = default;
  // Null or empty: every monitor.
  virtual void monitorSelected(const char* name) = 0;
};

class SDisplayCallback : public MonitorSelectResponse, public SKeyboard::Callback {
 public:
  virtual void inputDesktop(const char* name) {}
  // The agent should end (its session went away).
  virtual void quit() = 0;
  virtual void mirrorDriverStatus(bool ok) {}
  virtual void captureBroken(bool broken) {}
};

}  // namespace svr
