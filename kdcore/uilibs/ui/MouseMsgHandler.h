// A window's mouse messages as the toolkit's portable mouse events: press, release, double click,
// move, leave and context menu pass straight through; a single click is reported once the
// double-click time (plus 100 ms) has passed after a release without a second press.
//
// It sits in front of the window's own handler and passes every message on to it, except the
// left button's release, which it answers itself.
//
// User-interface thread only.
#pragma once

#include <kdutil/MouseEvent.h>
#include <os/Window.h>
#include <plat/TimerManager.h>

namespace ui {

// The desktop's double-click time in milliseconds (GTK's setting; 500 without a display).
int doubleClickTime();

class MouseMsgHandler : public os::Window::MsgHandler, private plat::Timer::Callback {
 public:
  // callback may be null (then messages only pass on); next must outlive the handler.
  MouseMsgHandler(kdutil::MouseCallback* callback, os::Window::MsgHandler* next,
                  os::Window* window);
  ~MouseMsgHandler() override = default;

  bool handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg, os::WParam wParam,
                     os::LParam lParam, os::LResult& result) override;
  // The other kinds of message go to the next handler unchanged.
  bool handleCommand(os::Window* control, int notifyCode, int id, os::Hwnd hwnd,
                     os::LResult& result) override {
    return next_->handleCommand(control, notifyCode, id, hwnd, result);
  }
  bool handleNotify(os::Window* control, os::NmHdr* hdr, os::LResult& result) override {
    return next_->handleNotify(control, hdr, result);
  }
  bool handleDrawItem(os::Window* control, os::DrawItemStruct* item, os::LResult& result) override {
    return next_->handleDrawItem(control, item, result);
  }
  bool handleParentNotify(os::Window* control, os::NmHdr* hdr, os::LResult& result) override {
    return next_->handleParentNotify(control, hdr, result);
  }
  bool handleScroll(os::Window* bar, int request, os::LResult& result) override {
    return next_->handleScroll(bar, request, result);
  }
  bool handleMouseWheel(os::Window* scrollable, os::Window* under, unsigned msg, os::WParam wParam,
                        os::LResult& result) override {
    return next_->handleMouseWheel(scrollable, under, msg, wParam, result);
  }

 private:
  bool timerFired(plat::Timer* timer) override;
  void send(int type, int x, int y);

  kdutil::MouseCallback* callback_;
  os::Window::MsgHandler* next_;
  os::Window* window_;
  int lastX_ = 0, lastY_ = 0;
  bool afterDoubleClick_ = false;
  plat::Timer clickTimer_{this};
};

}  // namespace ui
