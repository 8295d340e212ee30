// Monitors from RandR 1.5's monitor list; the work area from the window manager's
// _NET_WORKAREA.
#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("MonitorInfo");

// The whole default screen from the origin; this is kept as the monitor and work area when RandR
// gives no better match.
rfb::Rect rootRect(const XDisplay& dpy) {
  return rfb::Rect(0, 0, DisplayWidth(dpy.get(), dpy.screen()),
                   DisplayHeight(dpy.get(), dpy.screen()));
}

// The work area of the current desktop, or an empty rect when the window manager sets none.
rfb::Rect workArea(const XDisplay& dpy) {
  // Only the first x, y, width and height values are read, and fewer than four values give the
  // empty rect.
  std::vector<long> v = dpy.rootCardinals("_NET_WORKAREA");
  if (v.size() < 4) return rfb::Rect();
  return rfb::Rect::fromSize(rfb::Point(static_cast<int>(v[0]), static_cast<int>(v[1])),
                             static_cast<int>(v[2]), static_cast<int>(v[3]));
}

// Owns the root window's RandR monitor array and asks only for active monitors; monitors stays
// null without RandR monitor support, which enumMonitors reports as failure.
struct MonitorList {
  XRRMonitorInfo* monitors = nullptr;
  int count = 0;
  MonitorList(const XDisplay& dpy) {
    if (dpy.hasRandrMonitors()) monitors = XRRGetMonitors(dpy.get(), dpy.root(), True, &count);
  }
  ~MonitorList() {
    if (monitors) XRRFreeMonitors(monitors);
  }
};

// Fills info from one RandR monitor.
void describe(const XDisplay& dpy, const XRRMonitorInfo& m, const rfb::Rect& work,
              MonitorInfo& info) {
  info.rcMonitor = rfb::Rect::fromSize(rfb::Point(m.x, m.y), m.width, m.height);
  // A monitor that does not overlap the work area, or has none set, gets its full bounds. Example:
  // monitor at (1920,0) sized 1920x1080 and work area at (0,0) sized 3840x1050 give a work rect
  // from (1920,0) to (3840,1050).
  rfb::Rect w = work.intersect(info.rcMonitor);
  info.rcWork = w.isEmpty() ? info.rcMonitor : w;
  info.dwFlags = m.primary ? monitorInfoPrimary : 0;
  char* name = XGetAtomName(dpy.get(), m.name);
  // The device name is the monitor's atom name, cut to fit szDevice, or empty when the atom has no
  // name.
  snprintf(info.szDevice, sizeof(info.szDevice), "%s", name ? name : "");
  if (name) XFree(name);
}

class Collect : public MonitorInfo::EnumCb {
 public:
  bool monitorFound(const MonitorInfo& info) override {
    found.push_back(info);
    return true;
  }
  std::vector<MonitorInfo> found;
};

}  // namespace

MonitorInfo::MonitorInfo(const XDisplay& dpy) {
  // rcMonitor stays the whole screen even when a primary monitor exists; only the work area is
  // taken from it.
  rcMonitor = rootRect(dpy);
  rcWork = rcMonitor;
  for (const MonitorInfo& m : all(dpy)) {
    if (m.dwFlags & monitorInfoPrimary) {
      rcWork = m.rcWork;
      break;
    }
  }
}

MonitorInfo::MonitorInfo(const XDisplay& dpy, const char* name) : MonitorInfo(dpy) {
  // Matching ignores case; a null, empty or unknown name keeps the whole-screen values.
  if (!name || !*name) return;
  for (const MonitorInfo& m : all(dpy)) {
    if (strcasecmp(m.szDevice, name) == 0) {
      *this = m;
      return;
    }
  }
}

MonitorInfo::MonitorInfo(const XDisplay& dpy, const rfb::Rect& r) : MonitorInfo(dpy) {
  std::vector<MonitorInfo> monitors = all(dpy);
  std::vector<rfb::Rect> rects;
  for (const MonitorInfo& m : monitors)
    rects.push_back(m.rcMonitor);
  int best = nearestMonitor(rects, r);
  // A negative index keeps the whole-screen values.
  if (best >= 0) *this = monitors[best];
}

bool MonitorInfo::enumMonitors(const XDisplay& dpy, EnumCb* cb) {
  MonitorList list(dpy);
  // Returns false only when the monitor list cannot be had; an empty list still returns true
  // without calling cb. The work area is read once for all monitors, and a false from cb ends the
  // walk.
  if (!list.monitors) return false;
  rfb::Rect work = workArea(dpy);
  for (int i = 0; i < list.count; i++) {
    MonitorInfo info;
    describe(dpy, list.monitors[i], work, info);
    if (!cb->monitorFound(info)) break;
  }
  return true;
}

std::vector<MonitorInfo> MonitorInfo::all(const XDisplay& dpy) {
  Collect c;
  enumMonitors(dpy, &c);
  return std::move(c.found);
}

plat::String displayDeviceName(const XDisplay& dpy, const char* name) {
  if (!name || !*name) return plat::String("");
  std::vector<MonitorInfo> monitors = MonitorInfo::all(dpy);
  const char* found = nullptr;
  char* end = nullptr;
  unsigned long n = strtoul(name, &end, 10);
  // A name of digits only is a 1-based index: "2" picks the second monitor, while "0" or a number
  // past the end gives an empty string. The isdigit test keeps strtoul's skipping of leading
  // spaces and signs from making an index.
  if (isdigit(static_cast<unsigned char>(*name)) && !*end) {
    if (n >= 1 && n <= monitors.size()) found = monitors[n - 1].szDevice;
  } else {
    // Any other name is kept only if some monitor has it, ignoring case, and the result is
    // upper-cased in ASCII either way.
    for (const MonitorInfo& m : monitors)
      if (strcasecmp(m.szDevice, name) == 0) found = name;
  }
  plat::String result(found ? found : "");
  for (char* p = result.data(); p && *p; p++)
    *p = static_cast<char>(toupper(*p));
  return result;
}

MonitorDescList describeMonitors(const XDisplay& dpy) {
  MonitorDescList list;
  uint32_t depth = DefaultDepth(dpy.get(), dpy.screen());
  for (const MonitorInfo& m : MonitorInfo::all(dpy)) {
    MonitorDesc d;
    d.primary = m.dwFlags & monitorInfoPrimary;
    // A depth of 24 is reported as 32 bits per pixel; other depths pass through.
    d.bitsPerPixel = depth == 24 ? 32 : depth;
    d.rect = m.rcMonitor;
    d.deviceName = plat::String(m.szDevice);
    d.description = plat::String(m.szDevice);
    list.push_back(std::move(d));
  }
  return list;
}

namespace {

// The CRTC and output behind a monitor, with the screen resources they come from.
struct OutputOfMonitor {
  XRRScreenResources* res = nullptr;
  XRROutputInfo* output = nullptr;
  XRRCrtcInfo* crtc = nullptr;
  RROutput outputId = 0;

  // With several monitors of one name the last wins, and only its first output is used. No match
  // or no outputs leaves every pointer null, and a disabled output leaves crtc null, so callers
  // test crtc before using res or output.
  OutputOfMonitor(const XDisplay& dpy, const char* name) {
    MonitorList list(dpy);
    for (int i = 0; list.monitors && i < list.count; i++) {
      char* n = XGetAtomName(dpy.get(), list.monitors[i].name);
      bool match = n && strcasecmp(n, name) == 0;
      if (n) XFree(n);
      if (match && list.monitors[i].noutput > 0) outputId = list.monitors[i].outputs[0];
    }
    if (!outputId) return;
    res = XRRGetScreenResourcesCurrent(dpy.get(), dpy.root());
    if (res) output = XRRGetOutputInfo(dpy.get(), res, outputId);
    if (output && output->crtc) crtc = XRRGetCrtcInfo(dpy.get(), res, output->crtc);
  }
  ~OutputOfMonitor() {
    if (crtc) XRRFreeCrtcInfo(crtc);
    if (output) XRRFreeOutputInfo(output);
    if (res) XRRFreeScreenResources(res);
  }
  const XRRModeInfo* mode(RRMode id) const {
    for (int i = 0; i < res->nmode; i++)
      if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
  }
  // An id missing from the screen resources gives an empty mode. Every mode carries the current
  // CRTC's rotation, or -1 without a CRTC, so modes compared later differ only in size and depth.
  DisplayMode describe(RRMode id, uint32_t depth) const {
    const XRRModeInfo* m = mode(id);
    if (!m) return DisplayMode();
    return DisplayMode{static_cast<int>(m->width), static_cast<int>(m->height), depth,
                       crtc ? crtc->rotation : -1};
  }
  // Keeps the CRTC's position and rotation and drives only this output with the new mode; crtc and
  // output must be set.
  bool apply(const XDisplay& dpy, RRMode id) const {
    RROutput o = outputId;
    return XRRSetCrtcConfig(dpy.get(), res, output->crtc, CurrentTime, crtc->x, crtc->y, id,
                            crtc->rotation, &o, 1) == Success;
  }
};

}  // namespace

void MonitorInfo::setResolution(const XDisplay& dpy, int minWidth, int minHeight) {
  vlog.debug("setResolution \"%s\" %dx%d", szDevice, minWidth, minHeight);
  OutputOfMonitor out(dpy, szDevice);
  // Throws when the monitor has no active CRTC, for example when its name is no longer listed.
  if (!out.crtc) throw plat::Exception("failed to get display mode");
  uint32_t depth = DefaultDepth(dpy.get(), dpy.screen());
  DisplayMode current = out.describe(out.crtc->mode, depth);
  vlog.debug("current mode %dx%dx%u", current.width, current.height, current.bitsPerPixel);
  DisplayMode registry;
  // RandR lists an output's preferred modes first, so when any is preferred the first mode stands
  // for the default; otherwise registry stays empty.
  if (out.output->npreferred > 0) registry = out.describe(out.output->modes[0], depth);
  std::vector<DisplayMode> candidates;
  for (int i = 0; i < out.output->nmode; i++)
    candidates.push_back(out.describe(out.output->modes[i], depth));
  DisplayMode best = chooseDisplayMode(current, registry, candidates, minWidth, minHeight);
  if (best.empty() || (best.width == current.width && best.height == current.height &&
                       best.bitsPerPixel == current.bitsPerPixel)) {
    vlog.debug("no change");
    return;
  }
  vlog.debug("set \"%s\" to %dx%dx%u", szDevice, best.width, best.height, best.bitsPerPixel);
  // Only the first listed mode equal to best is applied; a failed change is logged and the monitor
  // is still re-read.
  for (int i = 0; i < out.output->nmode; i++) {
    if (out.describe(out.output->modes[i], depth) == best) {
      if (!out.apply(dpy, out.output->modes[i])) vlog.error("ChangeDisplaySettingsEx failed");
      break;
    }
  }
  // Re-reading by name refreshes the rects; if the name is gone, the whole-screen values are
  // taken.
  plat::String name(szDevice);
  *this = MonitorInfo(dpy, name.c_str());
}

int MonitorInfo::resetDisplayMode(const XDisplay& dpy) {
  vlog.debug("reset \"%s\"", szDevice);
  OutputOfMonitor out(dpy, szDevice);
  // Returns -1 without an active CRTC or a preferred mode, else sets the first, preferred, mode
  // and returns 0 only on success.
  if (!out.crtc || out.output->npreferred < 1) return -1;
  return out.apply(dpy, out.output->modes[0]) ? 0 : -1;
}

}  // namespace os
