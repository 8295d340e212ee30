/*
 * Stacks the shown popup notifications from one corner of the primary work area, the first added
 * nearest the corner. They are placed again when one is added or removed, or when the timer's poll
 * finds the work area changed.
 */
#include <ui/AppLoop.h>
#include <ui/PopupNotificationMgr.h>

#include <algorithm>

namespace ui {

plat::IntParameter notificationPos(
    "NotificationPos",
    "Location of notification pop-up (Auto=0, Top-Left=1, Top-Right=2, Bottom-Left=3, "
    "Bottom-Right=4)",
    0, false, nullptr, 0, 4);

PopupNotificationMgr& PopupNotificationMgr::instance() {
  static PopupNotificationMgr mgr;
  return mgr;
}

void PopupNotificationMgr::add(PopupNotification* popup) {
  popups_.push_back(popup);
  restack();
}

void PopupNotificationMgr::remove(PopupNotification* popup) {
  auto it = std::find(popups_.begin(), popups_.end(), popup);
  if (it == popups_.end()) return;
  popups_.erase(it);
  // With none left there is nothing to place, and the next poll finds the list empty.
  if (!popups_.empty()) restack();
}

void PopupNotificationMgr::restack() {
  enum { kTopLeft = 1, kTopRight = 2, kBottomLeft = 3, kBottomRight = 4 };
  const rfb::Rect w = primaryWorkArea();
  const rfb::Point screen = desktopSize();
  workArea_ = w;

  int corner = notificationPos.getInt();
  // Auto reads the panels: a work area starting below the top gives top right, else one starting
  // right of the left edge gives bottom left, else bottom right.
  if (corner == 0) corner = w.y1 > 0 ? kTopRight : w.x1 > 0 ? kBottomLeft : kBottomRight;
  const bool top = corner == kTopLeft || corner == kTopRight;
  const bool left = corner == kTopLeft || corner == kBottomLeft;
  int x = left ? w.x1 : w.x2;
  int y = top ? w.y1 : w.y2;
  // Keep off a panel's edge; only the first rule that holds.
  if (w.y1 > 0 && top)
    y = w.y1 + kGap;
  else if (w.x1 > 0 && left)
    x = w.x1 + kGap;
  else if (w.y2 < screen.y && !top)
    y = w.y2 - kGap;
  else if (w.x2 < screen.x && !left)
    x = w.x2 - kGap;

  for (PopupNotification* popup : popups_) {
    rfb::Point size = popup->getSize();
    // Example: at bottom right, each popup's bottom right corner goes at (x, y), and y then moves
    // up by its height plus kGap for the next one.
    rfb::Point at(left ? x : x - size.x, top ? y : y - size.y);
    y = top ? y + size.y + kGap : y - size.y - kGap;
    popup->moveTo(at);
  }
  timer_.start(kPollMs);
}

bool PopupNotificationMgr::timerFired(plat::Timer*) {
  if (popups_.empty()) return false;
  if (primaryWorkArea() != workArea_) restack();
  return true;
}

}  // namespace ui
