// The monitors of the desktop as descriptions, for checking a configured display device.
#pragma once

#include <os/MonitorInfo.h>

#include <vector>

namespace ui {

// Appends one description per monitor of the display (GTK's, else $DISPLAY), primary first;
// false when there is no display or it has no monitor list.
bool enumMonitors(std::vector<os::MonitorDesc>& monitors);

}  // namespace ui
