// The toolkit's own notifications: small topmost windows stacked at a corner of the screen by
// ui::PopupNotificationMgr, each a picture beside a markup text, clicked to activate and timed
// out after their display time. For desktops whose notification daemon is not to be used.
//
// User-interface thread only.
#pragma once

#include <mui/MuDialog.h>

#include <plat/String.h>
#include <plat/TimerManager.h>
#include <ui/Notifier.h>
#include <ui/PopupNotificationMgr.h>

#include <memory>
#include <vector>

namespace mui {

class MuPopupNotification;

class MuPopupNotifier : public ui::Notifier {
 public:
  // Request flags this notifier reads.
  static constexpr unsigned kActivate = 0x2;  // may take the focus, not a tool window
  static constexpr unsigned kClosable = 0x4;  // keeps the window's close command
  static constexpr unsigned kMinimizable = 0x8;

  explicit MuPopupNotifier(const char* picture);
  // Closes the open notifications (their owners still delete them).
  ~MuPopupNotifier() override;

  std::unique_ptr<Notification> newNfn(const NfnParams& request) override;

  const std::vector<MuPopupNotification*>& open() const { return open_; }

 private:
  friend class MuPopupNotification;

  std::vector<MuPopupNotification*> open_;
  plat::String picture_;
};

class MuPopupNotification : public ui::Notifier::Notification,
                            public ui::PopupNotification,
                            public ClickCallback,
                            public plat::Timer::Callback {
 public:
  MuPopupNotification(MuPopupNotifier* notifier, const char* picture,
                      const ui::Notifier::NfnParams& request);
  ~MuPopupNotification() override;

  rfb::Point getSize() override;
  void moveTo(const rfb::Point& p) override;
  bool clicked(MuDialog* dialog) override;
  bool timerFired(plat::Timer* timer) override;

  MuDialog* dialog() const { return dialog_.get(); }

 private:
  friend class MuPopupNotifier;

  // The notifier went away.
  void close();
  // Tells the callback, which is taken out first; Activated may keep it.
  void report(ui::Notifier::Result result);

  plat::Timer displayTimer_{this};
  plat::Timer clickTimer_{this};
  MuPopupNotifier* notifier_;
  ui::Notifier::Callback* callback_;
  std::unique_ptr<MuDialog> dialog_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mui
