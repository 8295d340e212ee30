#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <mutex>

namespace os {

namespace {

plat::LogSrc vlog("XDisplay");

thread_local XErrorTrap* currentTrap = nullptr;

}  // namespace

int handleXError(_XDisplay* dpy, void* event) {
  auto* e = static_cast<XErrorEvent*>(event);
  if (XErrorTrap* trap = currentTrap) {
    if (!trap->error_) trap->error_ = e->error_code;
    return 0;
  }
  char text[128];
  XGetErrorText(dpy, e->error_code, text, sizeof(text));
  vlog.error("X error %d (%s), request %d.%d", e->error_code, text, e->request_code,
             e->minor_code);
  return 0;
}

namespace {

int xErrorHandler(Display* dpy, XErrorEvent* e) { return handleXError(dpy, e); }

void installHandler() {
  // Xlib's handler is process-wide: one handler that asks the calling thread's trap.
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(xErrorHandler);
  });
}

}  // namespace

XDisplay::XDisplay(const char* name) {
  installHandler();
  dpy_ = XOpenDisplay(name && *name ? name : nullptr);
  if (!dpy_) throw plat::Exception("Cannot open display %s", name && *name ? name : "(default)");
}

XDisplay::~XDisplay() { XCloseDisplay(dpy_); }

xcb_connection_t* XDisplay::xcb() const { return XGetXCBConnection(dpy_); }
unsigned long XDisplay::root() const { return DefaultRootWindow(dpy_); }
int XDisplay::screen() const { return DefaultScreen(dpy_); }
int XDisplay::fd() const { return ConnectionNumber(dpy_); }
void XDisplay::sync() const { XSync(dpy_, False); }

XErrorTrap::XErrorTrap(const XDisplay& dpy) : dpy_(dpy), outer_(currentTrap) {
  XSync(dpy_.get(), False);  // earlier requests' errors are not ours
  currentTrap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(dpy_.get(), False);
  currentTrap = outer_;
}

int XErrorTrap::sync() {
  XSync(dpy_.get(), False);
  return error_;
}

XException::XException(const char* what, int code) noexcept
    : plat::Exception("%s failed: X error %d", what, code), errorCode(code) {
  setTypeName("XException");
}

}  // namespace os
