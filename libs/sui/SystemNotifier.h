// The notifier of the user-interface process's modules: each notification goes to the desktop's
// notification daemon (ui::SystemNotifier) when it may and when there is one, else to the
// toolkit's own popups.
//
// Popups take what the daemon cannot show as asked: a request with a flag 0x01, 0x02 or 0x10
// (0x10: it stays until removed) or without a positive display time. The daemon's notifier is
// made on the first request that may use it, under "kndrserver.<mode>" ("servicelauncher" in
// service mode, else the mode's name); while it cannot be made (no session bus, no daemon) each
// such request tries again and is shown as a popup meanwhile.
//
// User-interface thread only.
#pragma once

#include <ui/Notifier.h>
#include <ui/SystemNotifier.h>

#include <memory>

namespace sui {

class SystemNotifier : public ui::Notifier {
 public:
  // Flags that keep a notification in the popups.
  static constexpr unsigned kPopupFlags = 0x01 | 0x02 | 0x10;

  // Popups through sui::PopupNotifier.
  SystemNotifier();
  // popups: another popup notifier (tests).
  explicit SystemNotifier(std::unique_ptr<ui::Notifier> popups);
  ~SystemNotifier() override;

  std::unique_ptr<Notification> newNfn(const NfnParams& request) override;
  // The daemon's notifier for the request, or null when it is not for the daemon or there is
  // none.
  ui::SystemNotifier* toastNotifier(const NfnParams& request);

 private:
  std::unique_ptr<ui::SystemNotifier> toasts_;
  std::unique_ptr<ui::Notifier> popups_;
};

}  // namespace sui
