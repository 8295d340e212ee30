/*
 * Lists the monitors of the display GTK uses, appending them after whatever the caller's vector
 * already holds. An empty result or a platform exception, which is logged, returns false and
 * leaves the vector unchanged.
 */
#include <ui/Monitors.h>
#include <ui/linux/GtkBinding.h>

#include <os/linux/XDisplay.h>
#include <plat/LogSrc.h>

namespace ui {

namespace {
plat::LogSrc vlog("Monitors");
}  // namespace

bool enumMonitors(std::vector<os::MonitorDesc>& monitors) {
  try {
    std::string name = gtkDisplayName();
    os::XDisplay dpy(name.empty() ? nullptr : name.c_str());
    os::MonitorDescList found = os::describeMonitors(dpy);
    if (found.empty()) return false;
    monitors.insert(monitors.end(), found.begin(), found.end());
    return true;
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
    return false;
  }
}

}  // namespace ui
