#include <os/TrackWindows.h>

#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("TrackWindows");

bool classMatches(Display* d, Window w, const char* name) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  bool match = (hint.res_class && strcmp(hint.res_class, name) == 0) ||
               (hint.res_name && strcmp(hint.res_name, name) == 0);
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return match;
}

}  // namespace

TrackWindows::TrackWindows(Callback* callback, const char* className, const char* displayName)
    : callback_(callback), className_(className), dpy_(displayName) {
  XSelectInput(dpy_.get(), dpy_.root(), SubstructureNotifyMask);
  rescan();
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

TrackWindows::~TrackWindows() = default;

bool TrackWindows::matches(unsigned long window) const {
  Display* d = dpy_.get();
  if (classMatches(d, window, className_.c_str())) return true;
  // Under a window manager the top-level window is its frame, the client's window inside it.
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &n)) return false;
  bool match = false;
  for (unsigned i = 0; i < n && !match; i++)
    match = classMatches(d, children[i], className_.c_str());
  if (children) XFree(children);
  return match;
}

bool TrackWindows::rescan() {
  Display* d = dpy_.get();
  rfb::Region region;
  {
    // Windows may go while they are read: their errors are ignored.
    XErrorTrap trap(dpy_);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, dpy_.root(), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (!matches(children[i])) continue;
        int b = a.border_width;
        region.unite(
            rfb::Region(rfb::Rect(a.x, a.y, a.x + a.width + 2 * b, a.y + a.height + 2 * b)));
      }
      if (children) XFree(children);
    }
    trap.sync();
  }
  if (region == region_) return false;
  region_ = region;
  return true;
}

void TrackWindows::processEvent(int) {
  bool any = false;
  while (XPending(dpy_.get())) {
    XEvent e;
    XNextEvent(dpy_.get(), &e);
    any = true;
  }
  if (any && !timer_.isRunning())
    timer_.start(plat::params::trackWindowsRefreshInterval.getValue());
}

bool TrackWindows::timerFired(plat::Timer*) {
  bool changed = rescan();
  // The rescan's replies may have brought events along, which the descriptor no longer shows:
  // they count for the next round.
  if (XPending(dpy_.get())) processEvent(dpy_.fd());
  if (changed) {
    vlog.debug("%s windows changed", className_.c_str());
    callback_->windowsChanged(this, region_);
  }
  return false;
}

}  // namespace os
