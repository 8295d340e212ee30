// Short notifications that tell the user about events while no window may be in front: the
// interface every notifier implements (the system's notifications, ui/SystemNotifier.h, and the
// toolkit's own popups), and the result each shown notification reports back.
#pragma once

#include <memory>
#include <string>

namespace ui {

class Notifier {
 public:
  // How a notification ended.
  enum Result {
    Activated = 0,  // the user clicked it
    Dismissed = 1,  // the user closed it
    TimedOut = 2,   // its time was over
    Hidden = 3,     // the program withdrew it, or its notifier went away
    Disabled = 4,   // the system refused it: notifications are off for the program
    Failed = 5,     // any other failure
  };

  // Deleting a notification withdraws it; no result is reported after that.
  class Notification {
   public:
    virtual ~Notification() = default;
  };

  class Callback {
   public:
    virtual ~Callback() = default;
    // Called once per notification, on the notifier's thread; after Activated, answering true
    // keeps the callback registered for further clicks.
    virtual bool nfnResult(Notification* notification, Result result) = 0;
  };

  // Request flags are the callers' own (they choose the notifier by them; see
  // ui/SystemNotifier.h); a notifier does not read them.
  struct NfnParams {
    // Markup (plat/Markup.h): text from elsewhere goes in escaped, through
    // plat::Markup::appendText. A first line break separates a title from the body. A text that is
    // not valid markup is shown as it stands.
    std::string text;
    int displayTimeMs = 0;  // 0 or less: as long as the notifier shows anything
    Callback* callback = nullptr;
    unsigned flags = 0;
  };

  virtual ~Notifier() = default;
  // The notification, owned by the caller; with or without anything shown.
  virtual std::unique_ptr<Notification> newNfn(const NfnParams& request) = 0;
};

}  // namespace ui
