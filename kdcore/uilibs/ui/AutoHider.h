// A panel that slides in and out at one edge of the window it is docked in, or of the work area
// of the screen when it is docked in none: shown, it lies inside along that edge; hidden, it
// lies just beyond the edge, all of it out of sight.
//
// The panel is a window of the window system (a top-level one: its place is in screen
// coordinates), so that on a display its widget slides with it. A slide takes the given time,
// moving the panel on a timer; a slide under way that is asked to go back turns round where it
// is. The owner hears of the start and the end of every slide through its callback.
//
// Thread-bound: the thread that made it, which must serve its timers.
#pragma once

#include <os/WindowSystem.h>
#include <plat/TimerManager.h>

#include <chrono>
#include <thread>

namespace ui {

class AutoHider {
 public:
  enum class Edge { Top, Bottom, Left, Right };

  class Callback {
   public:
    virtual ~Callback() = default;
    // At the start (started) and at the end (!started) of a slide towards hidden (hiding) or
    // shown.
    virtual void autoHiderEvent(bool started, bool hiding, AutoHider* hider) = 0;
  };

  virtual ~AutoHider() = default;
};

class AutoHiderWin : public AutoHider, private plat::Timer::Callback {
 public:
  // Starts hidden; slideMs 0 moves at once (both events still come).
  AutoHiderWin(os::Hwnd panel, Edge edge, int slideMs, AutoHider::Callback* callback);
  ~AutoHiderWin() override;
  AutoHiderWin(const AutoHiderWin&) = delete;
  AutoHiderWin& operator=(const AutoHiderWin&) = delete;

  // The window whose edge the panel follows (0: the screen's work area); the panel goes to its
  // place there at once, shown or hidden as it was.
  void attach(os::Hwnd dock);
  os::Hwnd dock() const { return dock_; }

  void slideIn() { slideTo(false); }
  void slideOut() { slideTo(true); }
  bool hidden() const { return hiding_ && !sliding(); }
  bool sliding() const { return timer_.isRunning(); }
  os::Hwnd panel() const { return panel_; }

 private:
  void slideTo(bool hide);
  bool timerFired(plat::Timer* timer) override;
  // The panel's top-left with shown (0 hidden ... 1 shown) of it in sight.
  rfb::Point placeFor(double shown) const;
  void moveTo(double shown);

  const os::Hwnd panel_;
  const Edge edge_;
  const int slideMs_;
  AutoHider::Callback* const callback_;
  os::Hwnd dock_ = 0;
  bool hiding_ = true;
  double shown_ = 0;  // where the panel is now
  double from_ = 0;   // where the slide under way began
  std::chrono::steady_clock::time_point started_;
  plat::Timer timer_{this};
  const std::thread::id thread_;
};

}  // namespace ui
