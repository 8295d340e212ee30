/*
 * Sends each notification either to the desktop daemon's notifier or to the popup notifier. newNfn
 * asks toastNotifier first, and toastNotifier rejects requests the daemon cannot show. It also
 * creates the daemon's notifier once, on the first request that qualifies. If creation throws, the
 * failure is logged and that request falls back to popups.
 */
#include <sui/PopupNotifier.h>
#include <sui/SystemNotifier.h>

#include <score/Mode.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

namespace sui {

namespace {

plat::LogSrc vlog("SystemNotifier");

}  // namespace

SystemNotifier::SystemNotifier() : popups_(std::make_unique<PopupNotifier>()) {}

SystemNotifier::SystemNotifier(std::unique_ptr<ui::Notifier> popups) : popups_(std::move(popups)) {}

SystemNotifier::~SystemNotifier() = default;

std::unique_ptr<ui::Notifier::Notification> SystemNotifier::newNfn(const NfnParams& request) {
  if (ui::SystemNotifier* toasts = toastNotifier(request)) return toasts->newNfn(request);
  return popups_->newNfn(request);
}

ui::SystemNotifier* SystemNotifier::toastNotifier(const NfnParams& request) {
  // For example, a request with flag 0x10 set, or with displayTimeMs 0, returns null here and goes
  // to popups without the daemon's notifier ever being made.
  if ((request.flags & kPopupFlags) || request.displayTimeMs <= 0) return nullptr;
  if (toasts_) return toasts_.get();
  plat::DString suffix;
  suffix.appendFmt("kndrserver.%s", score::mode() == score::kModeService
                                        ? "servicelauncher"
                                        : score::currentModeName());
  try {
    // On an exception toasts_ stays null, so the next request that qualifies tries again.
    toasts_ = std::make_unique<ui::SystemNotifier>(suffix.c_str());
  } catch (plat::Exception& e) {
    vlog.debug("No system notifications, popups instead: %s", e.str());
    return nullptr;
  }
  return toasts_.get();
}

}  // namespace sui
