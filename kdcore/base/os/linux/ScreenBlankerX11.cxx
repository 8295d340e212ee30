// The blanking window: override-redirect (no window manager moves or decorates it), black, with
// an empty input shape so clicks reach the windows below, raised every 100 ms and resized with
// the root window.
#include <os/Desktop.h>
#include <os/ScreenBlanker.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("ScreenBlankerWindow");

// Period of the raise loop: a poll that times out with nothing to read raises the window again, so
// windows mapped on top of it are covered within this many milliseconds.
constexpr int raiseIntervalMs = 100;

}  // namespace

// thread_ is started in the body, after both names are stored, because run() reads them as soon as
// the thread begins.
ScreenBlankerWindow::ScreenBlankerWindow(const char* desktopName, const char* displayName)
    : desktopName_(desktopName),
      displayName_(displayName),
      thread_("ScreenBlankerWindowThread", this) {
  thread_.start();
}

ScreenBlankerWindow::~ScreenBlankerWindow() {
  // Setting stop_ makes its fd readable, which wakes the poll in run(). The loop then ends within
  // one pass, destroys the window, and join returns.
  stop_.set();
  thread_.join();
}

// True only when the window was actually created. run() also sets shown_ when it fails, so a
// waiter is released, but window_ is never assigned on that path.
bool ScreenBlankerWindow::waitShown(int ms) {
  return shown_.wait(ms) && window_.load();
}

void ScreenBlankerWindow::run(plat::Thread*) {
  try {
    std::unique_ptr<Desktop> desktop;
    // A null desktop name selects the input desktop instead of a named one.
    if (desktopName_.c_str())
      desktop = std::make_unique<Desktop>(desktopName_.c_str());
    else
      desktop = std::make_unique<InputDesktop>(true);
    vlog.debug("using desktop '%s'", desktop->getName());
    desktop->setThreadDesktop();

    XDisplay dpy(displayName_.c_str());
    Display* d = dpy.get();
    int shapeEvent, shapeError;
    if (!XShapeQueryExtension(d, &shapeEvent, &shapeError))
      throw plat::Exception("Screen blanking failed: no SHAPE extension");
    XWindowAttributes root;
    XGetWindowAttributes(d, dpy.root(), &root);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(d, dpy.screen());
    Window w = XCreateWindow(d, dpy.root(), 0, 0, root.width, root.height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XStoreName(d, w, "ScreenBlankerWindow");
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Watching the root's structure events delivers the ConfigureNotify that the loop below uses
    // to follow screen size changes.
    XSelectInput(d, dpy.root(), StructureNotifyMask);
    XMapRaised(d, w);
    // XSync makes sure the window is mapped on the server before shown_ releases anyone waiting in
    // waitShown.
    XSync(d, False);
    window_ = w;
    shown_.set();

    pollfd fds[2] = {{dpy.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    while (!stop_.isSet()) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        // The virtual screen changed size: cover it again.
        if (e.type == ConfigureNotify && e.xconfigure.window == dpy.root())
          XMoveResizeWindow(d, w, 0, 0, e.xconfigure.width, e.xconfigure.height);
      }
      // poll returns 0 only on timeout. Display events are drained at the top of the next pass,
      // and a set stop_ ends the loop; XFlush sends the raise.
      if (poll(fds, 2, raiseIntervalMs) == 0) XRaiseWindow(d, w);
      XFlush(d);
    }
    XDestroyWindow(d, w);
    XSync(d, False);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
    shown_.set();
  }
}

}  // namespace os
