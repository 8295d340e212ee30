// Where the monitors are and how big they are, lists of monitor descriptions, the choice of a
// display mode, and notification of display changes.
//
// Coordinates are those of the virtual screen (the X root window). A monitor's device name is
// its RandR monitor name, compared without regard to case; an empty name stands for the whole
// virtual screen.
#pragma once

#include <plat/String.h>
#include <rfb/Rect.h>

#include <cstdint>
#include <vector>

namespace os {

class XDisplay;

constexpr uint32_t monitorInfoPrimary = 1;

struct MonitorInfo {
  rfb::Rect rcMonitor;
  rfb::Rect rcWork;  // the work area: the desktop's work area within the monitor
  uint32_t dwFlags = 0;
  char szDevice[64] = {};

  // Told of each monitor in enumeration order; returns true to go on.
  class EnumCb {
   public:
    virtual ~EnumCb() = default;
    virtual bool monitorFound(const MonitorInfo& info) = 0;
  };

  // The virtual screen: the root window's size, the primary monitor's work area, no name.
  explicit MonitorInfo(const XDisplay& dpy);
  // The monitor of that name (any case); the virtual screen for a null, empty or unknown name.
  MonitorInfo(const XDisplay& dpy, const char* name);
  // The monitor that overlaps r most, else the nearest one.
  MonitorInfo(const XDisplay& dpy, const rfb::Rect& r);

  // Enumerates the monitors (primary first, as RandR lists them) until monitorFound returns
  // false; false when the display has no monitor list.
  static bool enumMonitors(const XDisplay& dpy, EnumCb* cb);
  static std::vector<MonitorInfo> all(const XDisplay& dpy);

  bool isVirtualScreen() const { return !szDevice[0]; }

  // Switches the monitor to the smallest mode of its output that holds the size (see
  // chooseDisplayMode) and re-reads its placement. Throws when the current mode cannot be read.
  void setResolution(const XDisplay& dpy, int minWidth, int minHeight);
  // Back to the output's preferred mode; 0 on success.
  int resetDisplayMode(const XDisplay& dpy);

 private:
  MonitorInfo() = default;
};

// The one rule by which the tree picks the monitor of a rectangle: the monitor that overlaps r
// most; when none overlaps, the one with the smallest gap to r (pixels between the two, 0 for
// touching edges, measured as a straight line to the nearest corner); ties go to the earlier
// monitor. -1 for an empty list.
int nearestMonitor(const std::vector<rfb::Rect>& monitors, const rfb::Rect& r);

// The configured display name resolved: none (empty) for a null, empty or unknown name, the
// monitor's own name for one that matches in any case, and the n-th monitor's name for a whole
// number n counting from 1; upper-cased.
plat::String displayDeviceName(const XDisplay& dpy, const char* name);

// A monitor in a list of descriptions.
struct MonitorDesc {
  bool primary = false;
  bool second = false;
  bool attached = true;
  uint32_t bitsPerPixel = 0;
  rfb::Rect rect;
  plat::String deviceName;
  plat::String description;

  bool operator==(const MonitorDesc& o) const;
};
using MonitorDescList = std::vector<MonitorDesc>;

MonitorDescList describeMonitors(const XDisplay& dpy);
// The first element whose device name equals name (case-sensitive); end for a null or empty name.
MonitorDescList::const_iterator findMonitorByName(const MonitorDescList& list, const char* name);
int indexOfMonitor(const MonitorDescList& list, const char* name);
// The union of the non-empty rectangles; (0, 0, 0, 0) when there is none.
rfb::Rect monitorsBoundingRect(const MonitorDescList& list);
// The first monitor marked primary (RandR's primary flag); end when none is.
MonitorDescList::const_iterator findPrimaryMonitor(const MonitorDescList& list);

struct DisplayMode {
  int width = 0, height = 0;
  uint32_t bitsPerPixel = 0;
  int orientation = -1;  // rotation; -1 when the mode does not say
  bool empty() const { return !width && !height && !bitsPerPixel; }
  bool operator==(const DisplayMode&) const = default;
};

// The mode to switch to so that the screen holds minWidth x minHeight: starting from the
// registry (preferred) mode, each candidate in order replaces the best when it holds the size,
// has the current orientation, is no wider and no taller than the best, and its depth moves
// towards the current one. An empty result, or one equal to the current mode, means no change.
DisplayMode chooseDisplayMode(const DisplayMode& current, const DisplayMode& registry,
                              const std::vector<DisplayMode>& candidates, int minWidth,
                              int minHeight);

}  // namespace os
