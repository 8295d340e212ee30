/*
 * Slides a panel in and out across one edge of a dock window's client area, or of a monitor's work
 * area when there is no dock. shown_ runs from 0 (just outside the edge) to 1 (fully inside), and
 * placeFor turns it into a screen position. slideTo records the starting fraction and time and
 * starts the timer; each tick in timerFired sets the fraction from the elapsed time. The callback
 * hears once when a slide starts and once when it ends. Every call is checked against the thread
 * that created the object.
 */
#include <ui/AutoHider.h>

#include <os/DisplayMetrics.h>
#include <plat/Assertion.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr int kStepMs = 15;
}  // namespace

AutoHiderWin::AutoHiderWin(os::Hwnd panel, Edge edge, int slideMs, AutoHider::Callback* callback)
    : panel_(panel),
      edge_(edge),
      slideMs_(std::max(0, slideMs)),
      callback_(callback),
      thread_(std::this_thread::get_id()) {
  // The panel starts at 0, fully outside its edge.
  moveTo(0);
}

AutoHiderWin::~AutoHiderWin() {
  PLAT_ASSERT(thread_ == std::this_thread::get_id());
}

void AutoHiderWin::attach(os::Hwnd dock) {
  PLAT_ASSERT(thread_ == std::this_thread::get_id());
  dock_ = dock;
  // Places the panel against the new dock at its current fraction.
  moveTo(shown_);
}

void AutoHiderWin::slideTo(bool hide) {
  PLAT_ASSERT(thread_ == std::this_thread::get_id());
  // A repeated request does not restart the slide or fire the callback again.
  if (hide == hiding_) return;
  hiding_ = hide;
  // Starting from the current fraction means a slide that turns round midway begins where the
  // panel is.
  from_ = shown_;
  started_ = std::chrono::steady_clock::now();
  if (callback_) callback_->autoHiderEvent(true, hiding_, this);
  timer_.start(slideMs_ == 0 ? 0 : kStepMs);
}

bool AutoHiderWin::timerFired(plat::Timer*) {
  const double target = hiding_ ? 0 : 1;
  // The whole way takes slideMs; a slide that turned round has less of it to go.
  const double way = std::fabs(target - from_);
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
          .count();
  // With slideMs 300, going from 0.4 to 1 takes 0.6 × 300 = 180 ms; at 90 ms done is 0.5, so the
  // panel is at 0.7. A zero slideMs or zero way finishes on the first tick.
  const double done = slideMs_ == 0 || way == 0 ? 1 : std::min(1.0, elapsed / (slideMs_ * way));
  moveTo(from_ + (target - from_) * done);
  if (done < 1) return true;
  if (callback_) callback_->autoHiderEvent(false, hiding_, this);
  return false;
}

rfb::Point AutoHiderWin::placeFor(double shown) const {
  rfb::Rect area;
  // The work-area fallback also applies when the dock window no longer exists.
  if (dock_ && os::isWindow(dock_)) {
    rfb::Rect client = os::getClientRect(dock_);
    rfb::Point origin = os::clientToScreen(dock_, rfb::Point(0, 0));
    area = rfb::Rect(origin.x, origin.y, origin.x + client.width(), origin.y + client.height());
  } else {
    area = os::DisplayMetrics::current().monitorNear(rfb::Rect()).work;
  }
  rfb::Rect r = os::getWindowRect(panel_);
  const int w = r.width(), h = r.height();
  // For a 40-high panel on the top edge at 0.5, inY is 20, so y is area.y1 - 20 and half the panel
  // shows.
  const int inX = static_cast<int>(std::lround(w * shown)),
            inY = static_cast<int>(std::lround(h * shown));
  switch (edge_) {
    case Edge::Top:
      // The panel is centred along its edge.
      return {area.x1 + (area.width() - w) / 2, area.y1 - h + inY};
    case Edge::Bottom:
      return {area.x1 + (area.width() - w) / 2, area.y2 - inY};
    case Edge::Left:
      return {area.x1 - w + inX, area.y1 + (area.height() - h) / 2};
    case Edge::Right:
      return {area.x2 - inX, area.y1 + (area.height() - h) / 2};
  }
  return {};
}

void AutoHiderWin::moveTo(double shown) {
  shown_ = shown;
  // Only the position changes; the panel keeps its size.
  rfb::Rect r = os::getWindowRect(panel_);
  rfb::Point at = placeFor(shown);
  os::moveWindow(panel_, at.x, at.y, r.width(), r.height());
}

}  // namespace ui
