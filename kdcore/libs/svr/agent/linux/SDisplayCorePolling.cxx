/*
 * Polling screen capture for an X display. SDisplayCoreXShm attaches to the chosen monitor or the
 * whole desktop, grabs it into a DevicePixelBuffer handed to the display through its callback,
 * tracks the cursor and, at 8 bits per pixel, the palette, and turns lasting grab errors into a
 * desktop failure. SDisplayCorePolling adds a timer that calls scheduler_.changed() at the
 * PollInterval; collectChanges then reports the foreground window's move as a copy and the whole
 * buffer as changed. ForegroundWindowTracker finds the active top-level window and remembers its
 * position between calls, so that a move can be expressed as a copy. Display changes go back to
 * the display as a deferred restart.
 */
#include <svr/agent/SDisplayCorePolling.h>

#include <svr/SDesktop.h>
#include <svr/agent/AgentTexts.h>

#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <vector>

namespace svr {

namespace {

[[maybe_unused]] const int gTexts = registerAgentTranslations();

plat::LogSrc vlog("SDisplayCoreGdi");

// Read only when a polling core is built; a new value takes effect with the next core.
plat::IntParameter pollInterval("PollInterval", plat::LocKey{"svr_param_pollinterval"}, 50, false,
                                nullptr, 1, INT_MAX);
// Even when on, layered capture is off while blanking is active (see blankingChanged).
plat::BoolParameter useCaptureBlt("UseCaptureBlt", plat::LocKey{"svr_param_usecaptureblt"}, true);

// Grab failures are borne this long before the desktop counts as failed.
constexpr int64_t failureGrace = 10 * plat::kTicksPerSecond;

// The child of the root window that contains w; 0 when w is not below the root.
Window topLevelOf(Display* d, Window root, Window w) {
  // Walks up the parents: for w whose parent p is a child of the root, p is returned; w equal to
  // root, or a failed query, gives 0.
  while (w && w != root) {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return 0;
    // Only the parent is used; the child list is freed at each step.
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// The window's area on the root window; empty unless it is viewable.
rfb::Rect windowRect(Display* d, Window root, Window w) {
  XWindowAttributes a;
  // Unmapped or unviewable windows, and windows that can no longer be queried, give an empty
  // rectangle.
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return rfb::Rect();
  int x = 0, y = 0;
  Window child;
  // Translating (-border, -border) yields the outer corner, border included: a 100-wide window
  // with a 2-pixel border gives a rectangle 104 wide.
  if (!XTranslateCoordinates(d, w, root, -a.border_width, -a.border_width, &x, &y, &child))
    return rfb::Rect();
  int b = 2 * a.border_width;
  return rfb::Rect(x, y, x + a.width + b, y + a.height + b);
}

}  // namespace

unsigned long ForegroundWindowTracker::foreground(rfb::Rect* rect) const {
  // A connection the X server closed takes no more requests (os::XDisplay).
  if (dpy_.lost()) {
    *rect = rfb::Rect();
    return 0;
  }
  Display* d = dpy_.get();
  Window root = dpy_.root();
  // Windows may go while they are read: their errors only mean "no window".
  os::XErrorTrap trap(dpy_);
  Window w = 0;
  // The window-manager hint comes first; the X input focus is the fallback when it is missing or
  // zero.
  std::vector<long> active = dpy_.rootCardinals("_NET_ACTIVE_WINDOW");
  if (!active.empty()) w = static_cast<Window>(active[0]);
  if (!w) {
    int revert;
    XGetInputFocus(d, &w, &revert);
    // PointerRoot names no particular window, so it is treated as none.
    if (w == PointerRoot) w = 0;
  }
  w = w ? topLevelOf(d, root, w) : 0;
  *rect = w ? windowRect(d, root, w) : rfb::Rect();
  // Any error caught while reading, such as a window destroyed meanwhile, means no foreground
  // window.
  if (trap.sync()) {
    *rect = rfb::Rect();
    return 0;
  }
  // A window without viewable area counts as no window, so the caller never tracks one it cannot
  // see.
  return rect->isEmpty() ? 0 : w;
}

bool ForegroundWindowTracker::moved(rfb::Point* delta) {
  rfb::Rect r;
  unsigned long w = foreground(&r);
  // Only the same window at a new top-left counts as a move; a resize in place, a different window
  // or an empty rectangle do not. Example: last seen at (10,10), now at (30,15) gives delta
  // (20,5).
  bool move = !r.isEmpty() && w == window_ && (r.x1 != rect_.x1 || r.y1 != rect_.y1);
  if (move && delta) *delta = rfb::Point(r.x1 - rect_.x1, r.y1 - rect_.y1);
  rect_ = r;
  // Position and window are stored even without a move, so the next call compares with this one.
  window_ = r.isEmpty() ? 0 : w;
  return move;
}

void ForegroundWindowTracker::addMoveCopy(rfb::UpdateTracker& tracker) {
  rfb::Point delta;
  if (!moved(&delta)) return;
  // rect_ now holds the new position: the copy covers it, except for windows stacked above, whose
  // pixels did not move with it.
  rfb::Region area(rect_);
  area.subtract(windowsAbove(window_));
  if (!area.isEmpty()) tracker.addCopied(area, delta);
}

rfb::Region ForegroundWindowTracker::windowsAbove(unsigned long w) const {
  if (dpy_.lost()) return rfb::Region();
  Display* d = dpy_.get();
  os::XErrorTrap trap(dpy_);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  rfb::Region above;
  // The root's children come bottom to top.
  if (XQueryTree(d, dpy_.root(), &root, &parent, &children, &n)) {
    bool seen = false;
    for (unsigned i = 0; i < n; i++) {
      if (seen) above.unite(rfb::Region(windowRect(d, dpy_.root(), children[i])));
      seen = seen || children[i] == w;
    }
    if (children) XFree(children);
  }
  // Drains the errors the trap caught; the region gathered so far is returned either way.
  trap.sync();
  return above;
}

SDisplayCoreXShm::SDisplayCoreXShm(const Source& source, SDisplayCore::Callback& callback)
    : source_(source), callback_(callback), server_(source.server) {
  scheduler_.setConsumer(server_);
  // The watcher reports to displayChanged; attach() may throw, and the exception then leaves the
  // constructor.
  displayChange_ = std::make_unique<os::DisplayChange>(this, source_.xDisplayName.c_str());
  attach();
}

SDisplayCoreXShm::~SDisplayCoreXShm() {
  cursor_.reset();
  pb_.reset();
  palette_.reset();
  displayChange_.reset();
}

void SDisplayCoreXShm::attach() {
  const os::XDisplay& dpy = source_.display;
  // The error ends core creation; startCore reports it to the server or rethrows it.
  if (dpy.lost()) throw plat::Exception("The X server closed the connection");
  plat::String name = os::displayDeviceName(dpy, source_.monitor.c_str());
  // An empty device name attaches to the whole virtual desktop.
  bool device = name.c_str() && *name.c_str();
  vlog.info("Attaching to %s %s", device ? "device" : "virtual", device ? name.c_str() : "desktop");
  rfb::Rect rect = os::MonitorInfo(dpy, name.c_str()).rcMonitor;
  pb_ = plat::SharedPtr<os::DevicePixelBuffer>(
      new os::DevicePixelBuffer(dpy, name.c_str(), rect, source_.sharedMem));
  const rfb::Rect& r = pb_->getRect();
  vlog.info("pb rect is %dx%d at %d,%d", r.width(), r.height(), r.x1, r.y1);
  // Sets captureLayered before the first grab, so the first picture already honours the blanking
  // state.
  blankingChanged(source_.blanking);
  // The buffer is filled completely before it is handed to the display and server.
  pb_->grabRegion(rfb::Region(r));
  vlog.debug("initial grab done");
  callback_.setPixelBuffer(pb_);
  cursor_ = std::make_unique<PollCursor>(server_, dpy, r, pb_->getPf());
  cursor_->refresh();
  // Only palette formats need the palette watched; other formats drop any earlier monitor.
  if (pb_->getPf().bpp == 8)
    palette_ = std::make_unique<os::PaletteMonitor>(this, source_.xDisplayName.c_str());
  else
    palette_.reset();
}

void SDisplayCoreXShm::blankingChanged(bool blanking) {
  if (pb_) pb_->captureLayered = useCaptureBlt.getValue() && !blanking;
}

void SDisplayCoreXShm::fbUpdateRequest() {
  // Pending changes are flushed first; grab errors are judged only at the pace of update requests.
  scheduler_.flush();
  checkGrabError();
}

void SDisplayCoreXShm::pointerMoved() {
  if (cursor_) cursor_->syncPosition();
}

void SDisplayCoreXShm::inputDesktopChanged(bool) {
  // The whole buffer is marked changed both when the input desktop is entered and when it is left.
  scheduler_.addChanged(rfb::Region(pb_->getRect()));
}

void SDisplayCoreXShm::displayChanged() {
  // Deleting this core from inside its own watcher's report is left to the display's loop.
  callback_.scheduleRestart("display change");
}

void SDisplayCoreXShm::paletteChanged() {
  vlog.debug("palette changed");
  if (source_.display.lost()) return;
  pb_->updatePalette();
  if (server_) server_->setColourMapEntries(0, 0);
}

void SDisplayCoreXShm::checkGrabError() {
  uint32_t code = pb_->lastGrabError;
  // lastFailure_ advances only when the buffer carries a time for the error.
  if (pb_->lastGrabErrorTime) lastFailure_ = *pb_->lastGrabErrorTime;
  // One clean check ends the failure streak, so only unbroken failures add up to the grace period.
  if (!code) {
    firstFailure_.reset();
    return;
  }
  if (!firstFailure_) {
    vlog.debug("Grab error: %s",
               plat::SystemException("Screen capture failed", static_cast<int>(code)).str());
    firstFailure_ = lastFailure_;
    return;
  }
  // Example: first failure at t, latest at t plus eleven seconds, exceeds the ten-second grace and
  // is reported to the server.
  if (lastFailure_ - *firstFailure_ > failureGrace && server_)
    server_->desktopFailure(plat::SystemException("Screen capture failed", static_cast<int>(code)));
}

SDisplayCorePolling::SDisplayCorePolling(const Source& source, SDisplayCore::Callback& callback)
    : SDisplayCoreXShm(source, callback), foreground_(source.display) {
  pollTimer_.start(pollInterval.getValue());
}

SDisplayCorePolling::~SDisplayCorePolling() {
  pollTimer_.stop();
}

bool SDisplayCorePolling::timerFired(plat::Timer*) {
  scheduler_.changed();
  return true;
}

void SDisplayCorePolling::collectChanges() {
  // The copy is added before the changed region, and every tick marks the whole buffer changed,
  // not only the moved window.
  foreground_.addMoveCopy(scheduler_);
  scheduler_.addChanged(rfb::Region(pb_->getRect()));
}

}  // namespace svr
