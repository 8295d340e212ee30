/*
 * Turns a window's mouse messages into MouseEvents for the callback and forwards the messages to
 * the next handler. A single click is held back by clickTimer_ after each release and sent from
 * timerFired at the last recorded position; a double click cancels the pending one.
 */
#include <ui/MouseMsgHandler.h>

namespace ui {

MouseMsgHandler::MouseMsgHandler(kdutil::MouseCallback* callback, os::Window::MsgHandler* next,
                                 os::Window* window)
    : callback_(callback), next_(next), window_(window) {}

void MouseMsgHandler::send(int type, int x, int y) {
  kdutil::MouseEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.source = this;
  callback_->mouseEvent(e);
}

bool MouseMsgHandler::handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg,
                                    os::WParam wParam, os::LParam lParam, os::LResult& result) {
  // Messages for another window go on untouched, with no tracking and no event.
  if (hwnd != window_->getHwnd())
    return next_->handleMessage(window, hwnd, msg, wParam, lParam, result);
  window_->trackMouseLeave(msg);
  const int x = os::paramX(lParam), y = os::paramY(lParam);
  if (msg == os::WM_MOUSEMOVE || msg == os::WM_LBUTTONDOWN || msg == os::WM_LBUTTONUP ||
      msg == os::WM_LBUTTONDBLCLK) {
    lastX_ = x;
    lastY_ = y;
  }
  if (callback_) {
    switch (msg) {
      case os::WM_LBUTTONDOWN:
        send(kdutil::MouseEvent::kPress, x, y);
        break;
      // Example: with a 500 ms double-click time, the click fires 600 ms after the release unless
      // WM_LBUTTONDBLCLK stops the timer first.
      case os::WM_LBUTTONUP:
        send(kdutil::MouseEvent::kRelease, x, y);
        // The release that ends a double click is no single click.
        if (!afterDoubleClick_) clickTimer_.start(doubleClickTime() + 100);
        afterDoubleClick_ = false;
        // The release is answered here with 0 and never reaches the next handler.
        result = 0;
        return true;
      case os::WM_LBUTTONDBLCLK:
        // For down, up, double click, up: the first up's timer is stopped here, and the flag keeps
        // the second up from starting one, so no single click is sent.
        clickTimer_.stop();
        afterDoubleClick_ = true;
        send(kdutil::MouseEvent::kDoubleClick, x, y);
        break;
      case os::WM_MOUSEMOVE:
        send(kdutil::MouseEvent::kMove, x, y);
        break;
      case os::WM_MOUSELEAVE:
        send(kdutil::MouseEvent::kLeave, 0, 0);
        break;
      case os::WM_CONTEXTMENU: {
        // A screen point (-1, -1 from the keyboard too) into the window's client area.
        rfb::Point origin = os::clientToScreen(hwnd, rfb::Point(0, 0));
        send(kdutil::MouseEvent::kContextMenu, x - origin.x, y - origin.y);
        break;
      }
    }
  }
  return next_->handleMessage(window, hwnd, msg, wParam, lParam, result);
}

bool MouseMsgHandler::timerFired(plat::Timer* timer) {
  // The click reuses the last recorded position, since the timer carries none.
  if (timer == &clickTimer_ && callback_) send(kdutil::MouseEvent::kClick, lastX_, lastY_);
  return false;
}

}  // namespace ui
