/*
 * Lists each RandR monitor's bounds, work area and name, and with none listed returns the whole
 * screen once with an empty name.
 */
#include <os/DisplayMetrics.h>
#include <os/MonitorInfo.h>

namespace os {

std::vector<DisplayMetrics::Monitor> MonitorMetricsX11::monitors() {
  std::vector<Monitor> result;
  for (const MonitorInfo& m : MonitorInfo::all(dpy_))
    result.push_back(Monitor{m.rcMonitor, m.rcWork, plat::String(m.szDevice)});
  if (result.empty()) {
    MonitorInfo screen(dpy_);
    result.push_back(Monitor{screen.rcMonitor, screen.rcWork, plat::String("")});
  }
  return result;
}

}  // namespace os
