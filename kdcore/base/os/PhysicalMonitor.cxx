/*
 * Drives monitor power through MonitorPowerControl objects. blankModeFromCapabilities reads the
 * capabilities string as nested parenthesised groups to choose the off value. Each PhysicalMonitor
 * reads that value once when it is built, then writes it, or 1 for on, when asked.
 * PhysicalMonitors fills its list from a MonitorPowerSource and asks the callback between slow
 * calls whether to stop. Failures are caught and logged, never thrown out.
 */
#include <os/PhysicalMonitor.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <cstring>
#include <string>
#include <vector>

namespace os {

namespace {

plat::LogSrc monitorLog("PhysicalMonitor");
plat::LogSrc monitorsLog("PhysicalMonitors");

constexpr uint32_t powerOn = 1;

// "[type] message" as catch sites log exceptions.
std::string describe(const plat::Exception& e) {
  std::string s;
  if (*e.typeName()) s = std::string("[") + e.typeName() + "] ";
  return s + e.str();
}

}  // namespace

uint32_t blankModeFromCapabilities(const char* caps) {
  uint32_t mode = 5;
  const char* open = strchr(caps, '(');
  if (!open) return mode;
  // The stack holds the names of the open groups; text before the first '(' is the outermost name.
  // For "(prot(monitor)vcp(02 D6(01 04 05)))", inside D6 the stack is {"", "vcp", "D6"}, so 01, 04
  // and 05 are checked: 04 sets mode 4, then 05 returns 5 at once.
  std::vector<std::string> stack{std::string(caps, open)};
  const char* p = open + 1;
  try {
    while (!stack.empty()) {
      const char* end = p + strcspn(p, "() ");
      std::string token(p, end);
      if (stack.size() == 3 && stack[1] == "vcp" && stack[2] == "D6") {
        unsigned v = plat::parseUnsigned(token.c_str(), 16);
        if (v == 5) return 5;
        if (v == 4) mode = 4;
      }
      if (!*end) break;
      if (*end == '(')
        stack.push_back(token);
      else if (*end == ')')
        stack.pop_back();
      p = end + 1;
    }
  } catch (plat::Exception&) {
    // A value that is not a number ends the search with what was found.
  }
  return mode;
}

PhysicalMonitor::PhysicalMonitor(std::unique_ptr<MonitorPowerControl> control)
    : control_(std::move(control)) {
  monitorLog.debug("Monitor %s", control_->description());
  try {
    plat::String caps = control_->capabilities();
    monitorLog.debug("Caps: %s", caps.c_str());
    blankMode_ = blankModeFromCapabilities(caps.c_str());
  } catch (plat::Exception& e) {
    monitorLog.debug("%s", describe(e).c_str());
  }
  monitorLog.debug("blankMode is %u", blankMode_);
}

bool PhysicalMonitor::isOn() {
  try {
    uint32_t current = control_->getPowerMode();
    // A successful read re-arms logging, so the next failure is logged once more.
    logGetFailures_ = true;
    return current < 2;
  } catch (plat::Exception& e) {
    if (logGetFailures_) monitorLog.debug("%s: %s", control_->description(), describe(e).c_str());
    logGetFailures_ = false;
    return false;
  }
}

bool PhysicalMonitor::setPower(bool blank) {
  // A monitor that is already off, or whose state cannot be read, is not written to and reports
  // false.
  if (blank && !isOn()) return false;
  try {
    control_->setPowerMode(blank ? blankMode_ : powerOn);
    logSetFailures_ = true;
    return true;
  } catch (plat::Exception& e) {
    if (logSetFailures_) monitorLog.debug("%s: %s", control_->description(), describe(e).c_str());
    logSetFailures_ = false;
    return false;
  }
}

PhysicalMonitors::PhysicalMonitors(Callback* callback, std::unique_ptr<MonitorPowerSource> source)
    : callback_(callback), source_(std::move(source)) {
  rescan();
}

void PhysicalMonitors::rescan() {
  if (!source_) return;
  // The list is emptied first, so a rescan replaces every monitor rather than adding to the list.
  monitors_.clear();
  int count = source_->displayMonitors();
  for (int i = 0; i < count && !stop(); i++) {
    try {
      for (auto& control : source_->physicalMonitors(i)) {
        // Stopping is checked per physical monitor as well as per display monitor, because each
        // construction queries the monitor.
        if (stop()) break;
        monitors_.push_back(std::make_unique<PhysicalMonitor>(std::move(control)));
      }
    } catch (plat::Exception& e) {
      monitorsLog.debug("%s", describe(e).c_str());
    }
  }
  monitorsLog.info("Monitors detected: %d", static_cast<int>(monitors_.size()));
}

bool PhysicalMonitors::setPower(bool blank) {
  bool any = false;
  for (auto& m : monitors_) {
    if (stop()) break;
    // The call comes before "|| any" so every monitor is still switched after one has succeeded.
    any = m->setPower(blank) || any;
  }
  // Switching on always reports false.
  return blank && any;
}

}  // namespace os
