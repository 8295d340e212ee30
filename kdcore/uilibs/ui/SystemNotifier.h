// The system's notifications: the desktop's notification daemon, reached over the session bus
// (freedesktop notifications, through sd-bus).
//
// A notification's first line is its summary, the rest its body; the body is escaped for the
// daemon's markup when the daemon reads markup, so no character of the text is lost or taken as
// markup. Its display time chooses between a short (up to 7000 ms: shown for 7000 ms) and a long
// one (25000 ms; also for 0 and negative times). Results: a click on the notification is
// Activated, the daemon's reasons for closing map to Dismissed (by the user), TimedOut (expired)
// and Hidden (withdrawn), a refusal of the bus's policy to Disabled, and every other failure to
// Failed.
//
// Made, used and destroyed on one thread with an event manager, which serves the bus.
#pragma once

#include <ui/Notifier.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

class SystemNotifier : public Notifier {
 public:
  class SystemNotification;

  // The notifications appear under the name "<company>.<appIdSuffix>". Throws plat::Exception
  // (logged at debug level first) when there is no session bus or no notification daemon on it:
  // the caller shows its notifications some other way.
  explicit SystemNotifier(const char* appIdSuffix);
  // Withdraws what is still shown; outstanding notifications report Hidden.
  ~SystemNotifier() override;
  SystemNotifier(const SystemNotifier&) = delete;
  SystemNotifier& operator=(const SystemNotifier&) = delete;

  // Sends the notification; a failure to send it is logged and gives a notification that never
  // reports.
  std::unique_ptr<Notification> newNfn(const NfnParams& request) override;

  // The daemon shows the body as markup.
  bool bodyMarkup() const;

 private:
  friend class SystemNotification;
  class Bus;

  // The daemon's answer to a notification sent: its id, or the failure.
  void sent(uint64_t serial, uint32_t id, Result failure);
  void closed(uint32_t id, uint32_t reason);
  void invoked(uint32_t id, const char* action);
  // Delivers the result to the callback once (or again after Activated when it asks).
  void finish(SystemNotification* n, Result result);
  void withdraw(SystemNotification* n);

  std::unique_ptr<Bus> bus_;
  std::vector<SystemNotification*> nfns_;
  uint64_t nextSerial_ = 1;
};

// The summary and body for a notification's text (markup, or plain text when it is not valid
// markup), the body escaped for a daemon that reads markup.
struct NotificationTexts {
  std::string summary;
  std::string body;
};
NotificationTexts notificationTexts(const std::string& text, bool bodyMarkup);
// The daemon's display time (ms) for a request's display time.
int notificationExpiry(int displayTimeMs);

}  // namespace ui
