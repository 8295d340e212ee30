// The one X server of a UI test program: started on first use, made the process's $DISPLAY (GTK
// opens once per process), and stopped when the program ends. Its screen is 1024 x 768 until a
// test gives it another size (up to 1280 x 800). Screenshots of it go to PNG files beside the
// test program, to be looked at.
#pragma once

#include <kdutil/tests/WritePng.h>
#include <os/AppLoop.h>
#include <os/DibPixelBuffer.h>
#include <os/linux/XDisplay.h>
#include <os/tests/Xvfb.h>
#include <plat/TimerManager.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace ui::testing {

// The screen as a monitor switched to another mode shows it: the X server's screen and its one
// output become width x height (at most 1280 x 800); false when they did not. The window
// manager, when one runs, hears of it as of any change of mode.
inline bool setScreenSize(os::testing::Xvfb* x, int width, int height) {
  const std::string mode = std::to_string(width) + "x" + std::to_string(height);
  // A mode the server does not list yet is made (its timings mean nothing to Xvfb).
  return x->run("exec >/dev/null 2>&1; xrandr --newmode " + mode + " 0 " + std::to_string(width) +
                " 0 0 0 " + std::to_string(height) + " 0 0 0; xrandr --addmode screen " + mode +
                "; xrandr --fb " + mode + " --output screen --mode " + mode) == 0;
}

inline os::testing::Xvfb* display() {
  static std::unique_ptr<os::testing::Xvfb> x = [] {
    // Started at the largest size a test may ask for: a mode cannot grow the screen past it.
    auto server = std::make_unique<os::testing::Xvfb>(
        std::initializer_list<std::string>{"-screen", "0", "1280x800x24"});
    if (server->ok()) {
      setenv("DISPLAY", server->display(), 1);
      setScreenSize(server.get(), 1024, 768);
    }
    return server;
  }();
  return x.get();
}

// The same for the program's display.
inline bool setScreenSize(int width, int height) {
  return setScreenSize(display(), width, height);
}

// The screen's size now, in pixels.
inline rfb::Point screenSize() {
  os::XDisplay dpy(display()->display());
  xcb_get_geometry_reply_t* root =
      xcb_get_geometry_reply(dpy.xcb(), xcb_get_geometry(dpy.xcb(), dpy.root()), nullptr);
  rfb::Point size = root ? rfb::Point(root->width, root->height) : rfb::Point();
  free(root);
  return size;
}

// Whether the window manager that is starting on the display manages the windows mapped from
// now on. Its announcement on the root window comes too early: openbox takes the screen and
// announces itself before it handles requests, and a window mapped in between can stay unmapped
// for good. So a probe window is mapped, again every 500 ms, until it is framed (WM_STATE).
inline bool windowManagerManages() {
  os::XDisplay dpy(display()->display());
  xcb_connection_t* c = dpy.xcb();
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
  if (!atom) return false;
  const xcb_atom_t wmState = atom->atom;
  free(atom);
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, dpy.root(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto mapped = std::chrono::steady_clock::time_point();
  const bool managed = plat::test::eventually([&] {
    xcb_get_property_reply_t* state = xcb_get_property_reply(
        c, xcb_get_property(c, 0, probe, wmState, XCB_ATOM_ANY, 0, 2), nullptr);
    const bool framed = state && state->type != XCB_NONE;
    free(state);
    if (framed) return true;
    if (std::chrono::steady_clock::now() - mapped > std::chrono::milliseconds(500)) {
      xcb_unmap_window(c, probe);
      xcb_map_window(c, probe);
      xcb_flush(c);
      mapped = std::chrono::steady_clock::now();
    }
    return false;
  });
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return managed;
}

// The window manager's process, once windowManager() has started it.
inline std::unique_ptr<plat::test::Child>& windowManagerProcess() {
  static std::unique_ptr<plat::test::Child> wm;
  return wm;
}

// A window manager on the display (openbox) for focus, transient and modal placement, as on a
// desktop: started once, for the rest of the program; false when it did not come up.
inline bool windowManager() {
  static const bool up = [] {
    if (!display()->ok()) return false;
    plat::test::Child::Options options;
    options.err = "/dev/null";
    options.out = "/dev/null";
    options.stopSignal = SIGTERM;
    windowManagerProcess() = std::make_unique<plat::test::Child>(
        std::vector<std::string>{"openbox", "--sm-disable"}, options);
    return windowManagerManages();
  }();
  return up;
}

// The window manager stopped while this lives, as one on a machine too busy to run it: what
// programs ask of it meanwhile (a window mapped, moved, sized) waits, and it answers all of that
// at once when it goes on.
class WindowManagerStopped {
 public:
  WindowManagerStopped() {
    if (windowManager() && kill(windowManagerProcess()->pid(), SIGSTOP) == 0)
      pid_ = windowManagerProcess()->pid();
  }
  ~WindowManagerStopped() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  WindowManagerStopped(const WindowManagerStopped&) = delete;
  WindowManagerStopped& operator=(const WindowManagerStopped&) = delete;

  bool stopped() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Whether the window manager has handled all that the X server had been asked before the call,
// by any program: asked for the frame it would give a window of the test's own that is never
// shown, it answers after all that came before. False when no answer came within the bound.
inline bool windowManagerCaughtUp() {
  os::XDisplay dpy(display()->display());
  xcb_connection_t* c = dpy.xcb();
  const char* name = "_NET_REQUEST_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  if (!atom) return false;
  const xcb_window_t probe = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, dpy.root(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = probe;
  ask.type = atom->atom;
  free(atom);
  xcb_send_event(c, 0, dpy.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(c);
  // The answer is the frame written on the probe, which nothing else touches.
  bool answered = false;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::kWaitCapMs);
  while (!answered && !xcb_connection_has_error(c) && std::chrono::steady_clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      answered = answered || (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
      free(e);
    }
    pollfd fd{dpy.fd(), POLLIN, 0};
    if (!answered) poll(&fd, 1, 100);
  }
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return answered;
}

// The whole screen as the agent would grab it.
inline void screenshot(const std::string& path) {
  os::XDisplay dpy(display()->display());
  const rfb::Point size = screenSize();
  rfb::Rect screen(0, 0, size.x, size.y);
  os::DevicePixelBuffer pb(dpy, nullptr, screen, false);
  pb.grabRegion(rfb::Region(screen));
  kdutil::testing::writePng(pb, path);
}

// Runs fn every 10 ms on the loop's thread until it returns false. A step that never comes
// (a key lost on a loaded machine) fails the test and ends the loop instead of hanging it.
struct Every : plat::Timer::Callback {
  explicit Every(std::function<bool()> f) : fn(std::move(f)) { timer.start(10); }
  bool timerFired(plat::Timer*) override {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting after " << plat::test::kWaitCapMs << " ms";
      os::AppLoop::quit(1);
      return false;
    }
    return fn();
  }
  std::function<bool()> fn;
  const std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::kWaitCapMs);
  plat::Timer timer{this};
};

}  // namespace ui::testing
