#include <os/TrackWindows.h>

#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("TrackWindows");

int clamp16(long v) {
  return static_cast<int>(std::clamp(v, -32768L, 32767L));
}

}  // namespace

TrackWindows::TrackWindows(Callback* callback, const char* className, const char* displayName)
    : callback_(callback), className_(className), dpy_(displayName) {
  // Selected before the enumeration, so that no window of the class falls between the two.
  XSelectInput(dpy_.get(), dpy_.root(), SubstructureNotifyMask);
  enumWindows();
  // The owner reads the starting area at once; the report of the windows found follows.
  trackedRegion();
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

TrackWindows::~TrackWindows() = default;

bool TrackWindows::isClass(unsigned long window) const {
  XClassHint hint{};
  if (!XGetClassHint(dpy_.get(), window, &hint)) return false;
  const bool match = hint.res_class && strcmp(hint.res_class, className_.c_str()) == 0;
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return match;
}

unsigned long TrackWindows::trackedOf(unsigned long w) const {
  if (windows_.count(w)) return w;
  for (const auto& [window, topLevel] : windows_)
    if (topLevel == w) return window;
  return 0;
}

void TrackWindows::enumWindows() {
  Display* d = dpy_.get();
  // Windows may go while they are read: their errors only mean "not of the class".
  XErrorTrap trap(dpy_);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, dpy_.root(), &root, &parent, &children, &n))
    throw plat::SystemException("XQueryTree", EIO);
  for (unsigned i = 0; i < n; i++) {
    if (isClass(children[i])) {
      addWindow(children[i], children[i]);
      continue;
    }
    // Under a window manager the root's child is a frame with the client's window inside.
    Window r, p, *inner = nullptr;
    unsigned m = 0;
    if (!XQueryTree(d, children[i], &r, &p, &inner, &m)) continue;
    for (unsigned k = 0; k < m; k++)
      if (isClass(inner[k])) addWindow(inner[k], children[i]);
    if (inner) XFree(inner);
  }
  if (children) XFree(children);
  trap.sync();
}

void TrackWindows::addWindow(unsigned long window, unsigned long topLevel) {
  auto [it, added] = windows_.emplace(window, topLevel);
  if (!added) {
    it->second = topLevel;
    return;
  }
  // Its own destruction, moves and visibility, also from inside a frame.
  XSelectInput(dpy_.get(), window, StructureNotifyMask);
  vlog.debug("tracking %s window 0x%lx", className_.c_str(), window);
  changed();
}

void TrackWindows::changed() {
  if (!timer_.isRunning()) timer_.start(plat::params::trackWindowsRefreshInterval.getValue());
}

void TrackWindows::handleEvent(const XEvent& e) {
  switch (e.type) {
    case CreateNotify:
    case MapNotify:
    case ReparentNotify: {
      // A new window of the class; clients name the class before they show the window, so the
      // showing counts as its creation too. A frame that takes a tracked window is its new home.
      const Window w = e.type == CreateNotify ? e.xcreatewindow.window
                       : e.type == MapNotify  ? e.xmap.window
                                              : e.xreparent.window;
      const unsigned long tracked = trackedOf(w);
      if (tracked) {
        if (e.type == ReparentNotify) enumWindows();
        changed();
        return;
      }
      XErrorTrap trap(dpy_);
      Window r, p, *inner = nullptr;
      unsigned m = 0;
      bool match = isClass(w);
      if (!match && XQueryTree(dpy_.get(), w, &r, &p, &inner, &m))
        for (unsigned k = 0; k < m && !match; k++)
          match = isClass(inner[k]);
      if (inner) XFree(inner);
      trap.sync();
      if (match) enumWindows();
      break;
    }
    case DestroyNotify: {
      const unsigned long tracked = trackedOf(e.xdestroywindow.window);
      if (!tracked) return;
      if (tracked == e.xdestroywindow.window) windows_.erase(tracked);
      changed();
      break;
    }
    case ConfigureNotify:
    case UnmapNotify: {
      const Window w = e.type == ConfigureNotify ? e.xconfigure.window : e.xunmap.window;
      if (trackedOf(w)) changed();
      break;
    }
    default:
      break;
  }
}

void TrackWindows::processEvent(int) {
  while (XPending(dpy_.get())) {
    XEvent e;
    XNextEvent(dpy_.get(), &e);
    handleEvent(e);
  }
}

const rfb::Region& TrackWindows::trackedRegion() {
  Display* d = dpy_.get();
  rfb::Region region;
  XErrorTrap trap(dpy_);
  for (const auto& [window, topLevel] : windows_) {
    XWindowAttributes a;
    // Hidden and minimised windows (unmapped under X) stay tracked but cover nothing.
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, window, dpy_.root(), 0, 0, &x, &y, &child)) continue;
    const rfb::Rect r(clamp16(x), clamp16(y), clamp16(long{x} + a.width),
                      clamp16(long{y} + a.height));
    if (r.x1 < r.x2 && r.y1 < r.y2) region.unite(rfb::Region(r));
  }
  trap.sync();
  region_ = region;
  return region_;
}

bool TrackWindows::timerFired(plat::Timer*) {
  vlog.debug("%s windows changed", className_.c_str());
  callback_->windowsChanged(this, trackedRegion());
  // Replies read above may have brought events along, which the descriptor no longer shows.
  if (XPending(dpy_.get())) processEvent(dpy_.fd());
  return false;
}

}  // namespace os
