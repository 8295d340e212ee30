// The one X server of a UI test program: started on first use, made the process's $DISPLAY (GTK
// opens once per process), and stopped when the program ends. Screenshots of it go to PNG files
// beside the test program, to be looked at.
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

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace ui::testing {

inline os::testing::Xvfb* display() {
  static std::unique_ptr<os::testing::Xvfb> x = [] {
    auto server = std::make_unique<os::testing::Xvfb>(
        std::initializer_list<std::string>{"-screen", "0", "1024x768x24"});
    if (server->ok()) setenv("DISPLAY", server->display(), 1);
    return server;
  }();
  return x.get();
}

// A window manager on the display (openbox) for focus, transient and modal placement, as on a
// desktop: started once, for the rest of the program; false when it did not come up.
inline bool windowManager() {
  static std::unique_ptr<plat::test::Child> wm;
  static const bool up = [] {
    if (!display()->ok()) return false;
    plat::test::Child::Options options;
    options.err = "/dev/null";
    options.out = "/dev/null";
    options.stopSignal = SIGTERM;
    wm = std::make_unique<plat::test::Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                             options);
    // It announces itself on the root window once it manages the screen.
    return plat::test::eventually([] {
      return display()->run(
                 "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                 "grep -q 'window id'") == 0;
    });
  }();
  return up;
}

// The whole screen as the agent would grab it.
inline void screenshot(const std::string& path) {
  os::XDisplay dpy(display()->display());
  rfb::Rect screen(0, 0, 1024, 768);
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
