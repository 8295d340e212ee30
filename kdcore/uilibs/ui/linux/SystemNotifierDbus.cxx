// Freedesktop notifications over the session bus, through sd-bus.

#include <ui/SystemNotifier.h>

#include <os/AppInfo.h>

#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace ui {

namespace {

plat::LogSrc vlog("SystemNotifier");

const char* const kName = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// The action a click on the notification itself invokes.
const char* const kDefaultAction = "default";
// D-Bus's own default: a daemon on a busy desktop may answer late, and a notification counted
// as failed while it is in fact shown can no longer be withdrawn or report its click.
constexpr uint64_t kCallTimeoutUs = 25 * 1000 * 1000;

// The daemon's reasons in NotificationClosed.
Notifier::Result closeResult(uint32_t reason) {
  // These follow the notification spec's reasons: 1 means it expired, 2 means the user dismissed
  // it, and 3 means a CloseNotification call closed it. Any other value, including 4 (undefined),
  // counts as a failure.
  switch (reason) {
    case 1:
      return Notifier::TimedOut;
    case 2:
      return Notifier::Dismissed;
    case 3:
      return Notifier::Hidden;
    default:
      return Notifier::Failed;
  }
}

}  // namespace

// A shown notification keeps a serial from the moment it is created. It gets the daemon's id only
// when the Notify reply arrives, and the notifier matches replies and signals to it through these
// two values.
class SystemNotifier::SystemNotification : public Notification {
 public:
  SystemNotification(SystemNotifier* notifier, Callback* callback, uint64_t serial)
      : notifier(notifier), callback(callback), serial(serial) {}
  // Deleting a notification that the notifier still knows asks the daemon to close it and takes it
  // out of the notifier's list.
  ~SystemNotification() override {
    if (notifier) notifier->withdraw(this);
  }

  SystemNotifier* notifier;  // null once the notifier went away
  Callback* callback;        // null once its result was delivered
  uint64_t serial;           // ours, until the daemon's id is known
  uint32_t id = 0;           // the daemon's, while it shows the notification
};

// The bus connection, served by the owner thread's event manager (its descriptor) and timers
// (sd-bus's own time-outs).
class SystemNotifier::Bus : public plat::EventHandler, public plat::Timer::Callback {
 public:
  // The application name sent with each notification is the company name, a dot, and the caller's
  // suffix.
  explicit Bus(SystemNotifier* owner, const char* appIdSuffix) : owner_(owner) {
    appName = std::string(os::AppInfo::company(true)) + "." + appIdSuffix;
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
      bus_ = nullptr;
      throw plat::SystemException("sd_bus_open_user", -r);
    }
    try {
      // Calls that wait for a reply, such as GetCapabilities, give up after the time-out above.
      sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
      // This throws if no daemon answers, so a notifier is never built without one.
      readCapabilities();
      // Both signals go to onSignal, which tells them apart by member name.
      for (const char* member : {"NotificationClosed", "ActionInvoked"}) {
        r = sd_bus_match_signal(bus_, nullptr, kName, kPath, kInterface, member, &Bus::onSignal,
                                this);
        if (r < 0) throw plat::SystemException("sd_bus_match_signal", -r);
      }
      // Registering the bus's descriptor makes the event manager call processEvent whenever the
      // connection has data.
      plat::EventManager::current().setHandler(sd_bus_get_fd(bus_), this);
    } catch (...) {
      // A constructor that throws never runs the destructor, so the connection is released here
      // before the exception goes on.
      sd_bus_unref(bus_);
      throw;
    }
    // This handles anything already queued and arms the timer for sd-bus's first time-out.
    process();
  }

  // The event handler is taken off before the connection closes, so no event arrives for a
  // descriptor that is gone.
  ~Bus() override {
    if (eventManager()) eventManager()->setHandler(sd_bus_get_fd(bus_), nullptr);
    // Sends what is queued (the withdrawals) before the connection goes.
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  void processEvent(int) override { process(); }
  // Each pass through process() re-arms or stops the timer itself from sd-bus's next time-out.
  bool timerFired(plat::Timer*) override {
    process();
    return false;
  }

  // The Notify arguments go in spec order: app name, replaces-id 0, an empty icon, summary and
  // body, then actions, empty hints and the expiry. An error at any step skips the later ones and
  // throws.
  void notify(uint64_t serial, const NotificationTexts& texts, int expiry) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kName, kPath, kInterface, "Notify");
    if (r >= 0)
      r = sd_bus_message_append(m, "susss", appName.c_str(), 0u, "", texts.summary.c_str(),
                                texts.body.c_str());
    if (r >= 0) {
      // An action list alternates keys and labels, so the pair "default" and "" lets a click on
      // the notification report back. It is sent only when the daemon lists the "actions"
      // capability.
      if (actions)
        r = sd_bus_message_append(m, "as", 2, kDefaultAction, "");
      else
        r = sd_bus_message_append(m, "as", 0);
    }
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_append(m, "i", expiry);
    // The record goes with the call to onNotifyReply. It is deleted here if the call cannot be
    // queued, and otherwise the slot's destroy callback deletes it.
    auto* pending = new Pending{this, serial};
    sd_bus_slot* slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus_, &slot, m, &Bus::onNotifyReply, pending, 0);
    sd_bus_message_unref(m);
    if (r < 0) {
      delete pending;
      throw plat::SystemException("Notify", -r);
    }
    // The slot lives with the connection and frees its record when it goes.
    sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<Pending*>(p); });
    // A floating slot belongs to the connection, so dropping this function's reference leaves the
    // reply handler in place.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    // The message is sent now rather than at the next event-loop pass.
    flush();
  }

  // The reply is not waited for; a failure to queue the call is only logged.
  void close(uint32_t id) {
    int r = sd_bus_call_method_async(bus_, nullptr, kName, kPath, kInterface, "CloseNotification",
                                     nullptr, nullptr, "u", id);
    if (r < 0) vlog.debug("CloseNotification %u: %s", id, strerror(-r));
    flush();
  }

  std::string appName;
  // This is set from the daemon's "body-markup" capability, and SystemNotifier::bodyMarkup reports
  // it so text is formatted to match.
  bool bodyMarkup = false;
  bool actions = false;

 private:
  // This carries a notification's serial to its Notify reply.
  struct Pending {
    Bus* bus;
    uint64_t serial;
  };

  void readCapabilities() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r =
        sd_bus_call_method(bus_, kName, kPath, kInterface, "GetCapabilities", &error, &reply, "");
    if (r < 0) {
      plat::Exception e("No notification daemon: %s", error.message ? error.message : strerror(-r));
      sd_bus_error_free(&error);
      throw e;
    }
    char** caps = nullptr;
    // Each string of the list, and then the list itself, is released here, since reading the list
    // gives ownership of it to this code.
    if (sd_bus_message_read_strv(reply, &caps) >= 0 && caps) {
      for (char** c = caps; *c; ++c) {
        if (strcmp(*c, "body-markup") == 0) bodyMarkup = true;
        if (strcmp(*c, "actions") == 0) actions = true;
        free(*c);
      }
      free(caps);
    }
    sd_bus_message_unref(reply);
  }

  void flush() {
    int r = sd_bus_flush(bus_);
    if (r < 0) vlog.debug("session bus: %s", strerror(-r));
  }

  // sd_bus_process handles one message per call, so it is called until it reports nothing left.
  void process() {
    for (;;) {
      // A bus error stops all further reporting: the descriptor and the timer are both dropped, so
      // process() is not called again.
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        vlog.error("session bus: %s; notifications no longer report", strerror(-r));
        if (eventManager()) eventManager()->setHandler(sd_bus_get_fd(bus_), nullptr);
        timer_.stop();
        return;
      }
      if (r == 0) break;
    }
    uint64_t due = 0;
    // With no time-out pending (UINT64_MAX), the timer is stopped.
    if (sd_bus_get_timeout(bus_, &due) < 0 || due == UINT64_MAX) {
      timer_.stop();
      return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    // The wait rounds up to whole milliseconds, so a due time 1500 µs away waits 2 ms, and a time
    // already past fires at once.
    timer_.start(due <= nowUs ? 0 : static_cast<int>((due - nowUs + 999) / 1000));
  }

  static int onNotifyReply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(data);
    SystemNotifier* owner = pending->bus->owner_;
    // An access-denied error reports Disabled, and any other error reports Failed; the id 0 tells
    // sent that the notification was not shown.
    if (sd_bus_message_is_method_error(m, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(m);
      vlog.debug("Notify failed: %s: %s", e && e->name ? e->name : "",
                 e && e->message ? e->message : "");
      owner->sent(pending->serial, 0,
                  sd_bus_error_has_name(e, SD_BUS_ERROR_ACCESS_DENIED) ? Disabled : Failed);
      return 0;
    }
    uint32_t id = 0;
    // A reply with no readable id, or with id 0, also counts as failed. With a nonzero id the
    // failure result is not used.
    if (sd_bus_message_read(m, "u", &id) < 0 || id == 0)
      owner->sent(pending->serial, 0, Failed);
    else
      owner->sent(pending->serial, id, Failed);
    return 0;
  }

  static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    SystemNotifier* owner = static_cast<Bus*>(data)->owner_;
    uint32_t id = 0;
    // Only the two signals matched in the constructor reach this handler, so anything that is not
    // NotificationClosed is ActionInvoked.
    if (strcmp(sd_bus_message_get_member(m), "NotificationClosed") == 0) {
      uint32_t reason = 0;
      if (sd_bus_message_read(m, "uu", &id, &reason) >= 0) owner->closed(id, reason);
    } else {
      const char* action = nullptr;
      if (sd_bus_message_read(m, "us", &id, &action) >= 0) owner->invoked(id, action);
    }
    return 0;
  }

  SystemNotifier* owner_;
  sd_bus* bus_ = nullptr;
  plat::Timer timer_{this};
};

// Any failure to reach the bus or the daemon is logged and passed on to the caller.
SystemNotifier::SystemNotifier(const char* appIdSuffix) {
  try {
    bus_ = std::make_unique<Bus>(this, appIdSuffix);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.str());
    throw;
  }
}

SystemNotifier::~SystemNotifier() {
  // Notifications that are still open are closed at the daemon and detached, so their own
  // destructors do not call back into this notifier. Each still-pending callback then gets Hidden.
  while (!nfns_.empty()) {
    SystemNotification* n = nfns_.back();
    nfns_.pop_back();
    // The close calls are queued now and sent when the Bus member is destroyed, which flushes
    // before it disconnects.
    if (n->id) bus_->close(n->id);
    n->notifier = nullptr;
    n->id = 0;
    // The callback may delete this notification or others: it is out of the list already.
    if (Callback* callback = std::exchange(n->callback, nullptr)) callback->nfnResult(n, Hidden);
  }
}

bool SystemNotifier::bodyMarkup() const {
  return bus_->bodyMarkup;
}

std::unique_ptr<Notifier::Notification> SystemNotifier::newNfn(const NfnParams& request) {
  // Serials only ever increase, so a late reply cannot match a newer notification.
  auto n = std::make_unique<SystemNotification>(this, request.callback, nextSerial_++);
  nfns_.push_back(n.get());
  try {
    bus_->notify(n->serial, notificationTexts(request.text, bus_->bodyMarkup),
                 notificationExpiry(request.displayTimeMs));
  } catch (plat::Exception& e) {
    vlog.debug("newNfn() failed: %s", e.str());
    // If Notify cannot be sent, the notification is still returned and listed, but it never
    // reports a result.
    n->callback = nullptr;
  }
  return n;
}

// This is called from the Notify reply. A nonzero id records the daemon's id, and zero ends the
// notification with the given failure.
void SystemNotifier::sent(uint64_t serial, uint32_t id, Result failure) {
  auto it = std::find_if(nfns_.begin(), nfns_.end(),
                         [&](const SystemNotification* n) { return n->serial == serial; });
  if (it == nfns_.end()) {
    // Withdrawn before the daemon answered.
    if (id) bus_->close(id);
    return;
  }
  // Once the id is stored, NotificationClosed and ActionInvoked signals can find this
  // notification.
  if (id)
    (*it)->id = id;
  else
    finish(*it, failure);
}

void SystemNotifier::closed(uint32_t id, uint32_t reason) {
  auto it = std::find_if(nfns_.begin(), nfns_.end(),
                         [&](const SystemNotification* n) { return id && n->id == id; });
  if (it != nfns_.end()) finish(*it, closeResult(reason));
}

void SystemNotifier::invoked(uint32_t id, const char* action) {
  // Only the click on the notification itself, the "default" action, is reported.
  if (!action || strcmp(action, kDefaultAction) != 0) return;
  auto it = std::find_if(nfns_.begin(), nfns_.end(),
                         [&](const SystemNotification* n) { return id && n->id == id; });
  if (it != nfns_.end()) finish(*it, Activated);
}

// This delivers a result once: the callback is cleared first, so a signal that arrives during the
// call cannot report again.
void SystemNotifier::finish(SystemNotification* n, Result result) {
  const uint64_t serial = n->serial;
  Callback* callback = std::exchange(n->callback, nullptr);
  // A missing callback counts as "do not keep".
  const bool keep = callback && callback->nfnResult(n, result);
  // The callback may have deleted the notification.
  auto it = std::find_if(nfns_.begin(), nfns_.end(),
                         [&](const SystemNotification* o) { return o->serial == serial; });
  // The notification is looked up again by serial, because the callback may have deleted it.
  if (it == nfns_.end()) return;
  // Only an activation that the callback asks to keep gets its callback back, so later clicks or a
  // close can still be reported.
  if (keep && result == Activated) {
    (*it)->callback = callback;
    return;
  }
  // Ended: what the daemon says about it later is not ours to report.
  (*it)->id = 0;
}

// The daemon's id is present only once Notify has answered. If the reply comes later, sent no
// longer finds the serial and closes it then.
void SystemNotifier::withdraw(SystemNotification* n) {
  if (n->id) bus_->close(n->id);
  nfns_.erase(std::remove(nfns_.begin(), nfns_.end(), n), nfns_.end());
}

}  // namespace ui
