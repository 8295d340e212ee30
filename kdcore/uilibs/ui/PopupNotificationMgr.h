// Where the popup notifications of the process appear: stacked in one column from a corner of
// the primary monitor's work area, oldest nearest the corner, 2 pixels apart, and kept there
// while the work area changes (a panel moved).
//
// The corner is the setting "NotificationPos" (0 automatic: at the end of a panel at the top or
// left, else bottom right), read at each stacking. Popups keep 2 pixels from a panel's edge and
// touch the screen's edge elsewhere. While popups are open the work area is polled every 400 ms.
//
// User-interface thread only; its timer runs on that thread's timer manager.
#pragma once

#include <plat/ConfigParameter.h>
#include <plat/TimerManager.h>
#include <rfb/Rect.h>

#include <vector>

namespace ui {

extern plat::IntParameter notificationPos;

class PopupNotification {
 public:
  virtual ~PopupNotification() = default;
  // The popup window's outer width and height.
  virtual rfb::Point getSize() = 0;
  // Moves the popup's top-left corner to the screen point and shows it.
  virtual void moveTo(const rfb::Point& p) = 0;
};

class PopupNotificationMgr : private plat::Timer::Callback {
 public:
  static constexpr int kPollMs = 400;
  static constexpr int kGap = 2;

  // The process's manager.
  static PopupNotificationMgr& instance();

  PopupNotificationMgr() = default;
  ~PopupNotificationMgr() override = default;

  // A popup was built: it joins the column.
  void add(PopupNotification* popup);
  // A popup closes: the rest close up (nothing moves when it was the last).
  void remove(PopupNotification* popup);
  void restack();

  size_t size() const { return popups_.size(); }

 private:
  bool timerFired(plat::Timer* timer) override;

  std::vector<PopupNotification*> popups_;  // oldest first, not owned
  plat::Timer timer_{this};
  rfb::Rect workArea_;
};

}  // namespace ui
