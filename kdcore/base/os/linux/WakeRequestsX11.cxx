/*
 * Keeps the display awake in two ways. When a display with the MIT-SCREEN-SAVER extension can be
 * opened, the X screen saver is suspended; in addition, a logind idle inhibitor is taken over the
 * system bus. set() does both and resets the idle timer, clear() lifts the suspension and closes
 * the inhibitor descriptor, and resetIdle() only resets the idle timer. The display is opened
 * lazily on first need and only once: a failure is remembered, and from then on the X side is
 * skipped.
 */
#include <os/AppInfo.h>
#include <os/WakeDisplay.h>
#include <os/linux/XDisplay.h>

#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>

#include <fcntl.h>

#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("WakeDisplay");

class WakeRequestsX11 : public WakeRequests {
 public:
  explicit WakeRequestsX11(const char* reason) : reason_(reason) {}

  void resetIdle() override {
    if (XDisplay* dpy = display()) {
      XResetScreenSaver(dpy->get());
      XFlush(dpy->get());
    }
  }

  void set() override {
    if (XDisplay* dpy = display()) {
      XScreenSaverSuspend(dpy->get(), True);
      XResetScreenSaver(dpy->get());
      XFlush(dpy->get());
    }
    // Taken once; repeated set() calls keep the same inhibitor.
    if (!inhibitor_.valid()) inhibitor_ = inhibitIdle();
  }

  void clear() override {
    // Uses dpy_ directly, so clear() never tries to open a display.
    if (dpy_) {
      XScreenSaverSuspend(dpy_->get(), False);
      XFlush(dpy_->get());
    }
    inhibitor_.close();
  }

 private:
  // The display opened on first need; none when there is none to open.
  XDisplay* display() {
    if (!dpy_ && !triedDisplay_) {
      triedDisplay_ = true;
      try {
        dpy_ = std::make_unique<XDisplay>();
        int event = 0, error = 0;
        // Without the extension the display is dropped; triedDisplay_ keeps it from being opened
        // again.
        if (!XScreenSaverQueryExtension(dpy_->get(), &event, &error)) dpy_.reset();
      } catch (const plat::Exception& e) {
        vlog.debug("%s: the screen saver is left alone", e.str());
      }
    }
    return dpy_.get();
  }

  // A logind idle inhibitor: held as long as its descriptor is open.
  plat::Handle inhibitIdle() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return plat::Handle();
    // The bus connection is flushed, closed and unreferenced on every return.
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> held(bus,
                                                                      sd_bus_flush_close_unref);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The arguments are what to inhibit ("idle"), who asks (the product name), why (the reason)
    // and the mode ("block").
    int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               "idle", AppInfo::productName(), reason_.c_str(), "block");
    plat::Handle result;
    if (r < 0) {
      vlog.debug("no idle inhibitor: %s", error.message ? error.message : strerror(-r));
    } else {
      int fd = -1;
      // The descriptor read from the reply belongs to the message and closes with it, so it is
      // duplicated (close-on-exec, numbered 3 or above) before the unref below.
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
        result.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
  }

  plat::String reason_;
  std::unique_ptr<XDisplay> dpy_;
  bool triedDisplay_ = false;
  plat::Handle inhibitor_;
};

}  // namespace

std::unique_ptr<WakeRequests> systemWakeRequests(const char* reason) {
  return std::make_unique<WakeRequestsX11>(reason);
}

}  // namespace os
