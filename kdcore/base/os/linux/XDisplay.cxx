#include <os/linux/XDisplay.h>

#include <os/linux/XlibLock.h>
#include <plat/LogSrc.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xge.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>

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
  vlog.error("X error %d (%s), request %d.%d", e->error_code, text, e->request_code, e->minor_code);
  return 0;
}

namespace {

int xErrorHandler(Display* dpy, XErrorEvent* e) {
  return handleXError(dpy, e);
}

void installHandler() {
  // Xlib's handler is process-wide: one handler that asks the calling thread's trap.
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(xErrorHandler);
    // Xlib's own handler of a lost connection ends the process; the connection's exit handler
    // (connectionLost) takes over instead.
    XSetIOErrorHandler([](Display*) { return 0; });
    // Xlib writes without MSG_NOSIGNAL: the request that finds the server gone would end the
    // process with SIGPIPE before the connection's exit handler hears of the loss. A handler
    // someone else set stays.
    struct sigaction pipe = {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL)
      signal(SIGPIPE, SIG_IGN);
  });
}

// libXext keeps one process-wide record of the connections that use its extensions (through
// the Generic Event extension, which every other one registers with). It makes the record on a
// connection's first extension and frees it when the last such connection closes, both without
// a lock: a thread that registers its connection meanwhile loses its entry or writes to freed
// memory. So each connection registers as it opens, and openings and closings take turns; in
// between, the record has an entry of its own connection and cannot go.
std::mutex& extensionTurns() {
  static std::mutex turns;
  return turns;
}

}  // namespace

void connectionLost(_XDisplay* dpy, void* data) {
  retakeDisplayLock(dpy);
  auto* self = static_cast<XDisplay*>(data);
  if (!self->lost_.exchange(true)) vlog.info("Lost the connection to the X server");
  // Returning leaves the process running; Xlib fails every later request on the connection.
}

XDisplay::XDisplay(const char* name) {
  installHandler();
  std::lock_guard<std::mutex> turn(extensionTurns());
  dpy_ = XOpenDisplay(name && *name ? name : nullptr);
  if (!dpy_) throw plat::Exception("Cannot open display %s", name && *name ? name : "(default)");
  XSetIOErrorExitHandler(dpy_, connectionLost, this);
  int event, error;
  XGEQueryExtension(dpy_, &event, &error);
}

XDisplay::~XDisplay() {
  std::lock_guard<std::mutex> turn(extensionTurns());
  XCloseDisplay(dpy_);
}

bool XDisplay::lost() const {
  // xcb learns of the loss first when it was used directly; Xlib only at its next request.
  return lost_.load() || xcb_connection_has_error(xcb()) != 0;
}

xcb_connection_t* XDisplay::xcb() const {
  return XGetXCBConnection(dpy_);
}
unsigned long XDisplay::root() const {
  return DefaultRootWindow(dpy_);
}
int XDisplay::screen() const {
  return DefaultScreen(dpy_);
}
int XDisplay::fd() const {
  return ConnectionNumber(dpy_);
}
void XDisplay::sync() const {
  XSync(dpy_, False);
}

bool XDisplay::hasRandrMonitors() const {
  if (randrMonitors_ < 0) {
    int event, error, major = 0, minor = 0;
    randrMonitors_ = XRRQueryExtension(dpy_, &event, &error) &&
                     XRRQueryVersion(dpy_, &major, &minor) && (major > 1 || minor >= 5);
  }
  return randrMonitors_ != 0;
}

namespace {

// Reads a whole property of the root window of the given type and item format.
template <typename T>
std::vector<T> rootProperty(Display* dpy, const char* name, Atom type, int format) {
  std::vector<T> items;
  Atom atom = XInternAtom(dpy, name, True);
  if (atom == None) return items;
  Atom actualType;
  int actualFormat;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 65536, False, type, &actualType,
                         &actualFormat, &count, &after, &data) == Success &&
      data && actualType == type && actualFormat == format) {
    const T* p = reinterpret_cast<const T*>(data);
    items.assign(p, p + count);
  }
  if (data) XFree(data);
  return items;
}

}  // namespace

std::vector<long> XDisplay::rootCardinals(const char* name) const {
  return rootProperty<long>(dpy_, name, XA_CARDINAL, 32);
}

std::string XDisplay::rootString(const char* name) const {
  std::vector<char> bytes = rootProperty<char>(dpy_, name, XA_STRING, 8);
  return std::string(bytes.begin(), bytes.end());
}

XConnectionWatch::XConnectionWatch(const XDisplay& dpy, Callback* callback)
    : dpy_(dpy), callback_(callback) {
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

void XConnectionWatch::processEvent(int fd) {
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
  if (!closed && !dpy_.lost()) {
    Display* d = dpy_.get();
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    if (!dpy_.lost()) return;
  }
  // Off the manager, so that the loss is told once.
  eventManager()->setHandler(fd, nullptr);
  callback_->xConnectionLost();
}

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
