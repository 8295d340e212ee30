// An X client for input tests: a window that has the keyboard focus and records the key and
// button events it receives, as a viewer of the desktop would see them.
#pragma once

#include <os/linux/XDisplay.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace os::testing {

class XInputClient {
 public:
  // Each key event as (the key's first-level keysym, pressed), the keysyms the presses type, and
  // the buttons pressed.
  struct Seen {
    std::vector<std::pair<uint32_t, bool>> keys;
    std::vector<uint32_t> typed;
    std::vector<unsigned> buttons;
  };

  explicit XInputClient(const char* display) : dpy_(display) {
    Display* c = dpy_.get();
    window_ = XCreateSimpleWindow(c, dpy_.root(), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(c, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask | StructureNotifyMask);
    XMapWindow(c, window_);
    for (XEvent e; XWindowEvent(c, window_, StructureNotifyMask, &e), e.type != MapNotify;) {
    }
    XSetInputFocus(c, window_, RevertToParent, CurrentTime);
    XSync(c, False);
  }

  // Collects events until none arrives for 200 ms; injector is synced first so that everything
  // it sent has reached the server, then this client, so that the events the server made of it
  // are already queued here rather than left to the quiet time.
  Seen seen(const XDisplay& injector) {
    injector.sync();
    Seen s;
    Display* c = dpy_.get();
    XSync(c, False);
    pollfd p{dpy_.fd(), POLLIN, 0};
    while (XPending(c) || poll(&p, 1, 200) == 1) {
      if (!XPending(c)) continue;
      XEvent e;
      XNextEvent(c, &e);
      if (e.type == ButtonPress) s.buttons.push_back(e.xbutton.button);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      uint32_t base = XkbKeycodeToKeysym(c, e.xkey.keycode, 0, 0);
      s.keys.emplace_back(base, e.type == KeyPress);
      if (e.type == KeyPress) {
        KeySym k = 0;
        unsigned mods = 0;
        XkbLookupKeySym(c, e.xkey.keycode, e.xkey.state, &mods, &k);
        s.typed.push_back(static_cast<uint32_t>(k));
      }
    }
    return s;
  }

  const XDisplay& display() const { return dpy_; }
  ::Window window() const { return window_; }

 private:
  XDisplay dpy_;
  ::Window window_;
};

}  // namespace os::testing
