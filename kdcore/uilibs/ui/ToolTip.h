// The tool tips of one dialog: a tip per control window, shown by GTK while the pointer rests on
// the control. The text shows as it is ("&" is no mnemonic), cut after its first 512 bytes (at a
// whole character) and wrapped at the tip's maximum width.
//
// A tip stays up for 30 s at most; it shows again only once the pointer has left the control
// (WM_MOUSELEAVE). Without a display a tip counts as shown from the pointer's first move over its
// control (WM_MOUSEMOVE), so the same rule holds for the headless back-end.
//
// User-interface thread only.
#pragma once

#include <os/Window.h>
#include <os/WindowSystem.h>
#include <plat/TimerManager.h>

#include <map>
#include <string>

namespace ui {

class ToolTip : private os::Window::MsgHandler, private plat::Timer::Callback {
 public:
  static constexpr size_t kMaxTextBytes = 512;
  // How long a tip shows.
  static constexpr int kAutoPopMs = 30000;

  // Hears the pointer over the thread's windows.
  ToolTip();
  // Takes its tips off their controls.
  ~ToolTip() override;
  ToolTip(const ToolTip&) = delete;
  ToolTip& operator=(const ToolTip&) = delete;

  // With text: adds the control's tip with the maximum width in pixels, or replaces the text of
  // the tip it has (its width stays). Without: removes the tip. True when done.
  bool setTip(os::Hwnd control, const char* text, int maxWidth);

  // The control's tip as it shows (null: none) and its maximum width.
  const char* tipText(os::Hwnd control) const;
  int maxWidth(os::Hwnd control) const;
  size_t size() const { return tips_.size(); }
  // The control's tip is up (false after its 30 s).
  bool showing(os::Hwnd control) const;

 private:
  // Hidden until the tip shows; Expired after its time, until the pointer leaves.
  enum class State { Hidden, Showing, Expired };
  struct Tip {
    std::string text;
    int maxWidth = 0;
    State state = State::Hidden;
  };
  friend struct ToolTipQuery;
  void attach(os::Hwnd control);
  void detach(os::Hwnd control);
  // The tip came up: its time starts, unless it is up or has had its time.
  void shown(os::Hwnd control, Tip& tip);
  void hidden(os::Hwnd control, Tip& tip);

  bool handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg, os::WParam wParam,
                     os::LParam lParam, os::LResult& result) override;
  bool timerFired(plat::Timer* timer) override;

  std::map<os::Hwnd, Tip> tips_;
  // The control whose tip is up, and its time.
  os::Hwnd up_ = 0;
  plat::Timer autoPop_{this};
};

}  // namespace ui
