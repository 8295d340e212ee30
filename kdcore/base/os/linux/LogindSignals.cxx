/*
 * Reports logind's sleep, shutdown, lock and session-activity signals from the system bus to a
 * LoginSignals::Callback. The constructor subscribes to the manager's two Prepare signals and,
 * when this process belongs to a logind session, to that session's Lock, Unlock and
 * PropertiesChanged signals. It then hands the bus descriptor to the current event manager.
 * processEvent drains the bus, and libsystemd calls the static handlers with the object as their
 * data pointer. Without a system bus, nothing is subscribed or registered.
 */
#include <os/LoginSignals.h>

#include <plat/EventManager.h>
#include <plat/LogSrc.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace os {

namespace {

plat::LogSrc vlog("SessionMonitor");

const char* const kLogin1 = "org.freedesktop.login1";

class LogindSignals : public LoginSignals, public plat::EventHandler {
 public:
  explicit LogindSignals(LoginSignals::Callback* callback) : callback_(callback) {
    int r = sd_bus_open_system(&bus_);
    if (r < 0) {
      bus_ = nullptr;
      vlog.info("no system bus (%s): session and power changes are not reported", strerror(-r));
      return;
    }
    // Both manager signals share onManager, which tells them apart by member name.
    for (const char* member : {"PrepareForSleep", "PrepareForShutdown"})
      match(kLogin1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", member,
            &LogindSignals::onManager);
    char* id = nullptr;
    if (sd_pid_get_session(0, &id) >= 0 && id) {
      char* path = nullptr;
      // sd_bus_path_encode escapes the session id into a valid object path element.
      if (sd_bus_path_encode("/org/freedesktop/login1/session", id, &path) >= 0) {
        sessionPath_ = path;
        match(kLogin1, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
              &LogindSignals::onProperties);
        for (const char* member : {"Lock", "Unlock"})
          match(kLogin1, path, "org.freedesktop.login1.Session", member, &LogindSignals::onLock);
        free(path);
      }
      free(id);
    } else {
      vlog.info("not in a logind session: its changes are not reported");
    }
    // From here on, bus traffic is handled on the event manager's thread through processEvent.
    plat::EventManager::current().setHandler(sd_bus_get_fd(bus_), this);
  }

  ~LogindSignals() override {
    if (eventManager()) eventManager()->setHandler(sd_bus_get_fd(bus_), nullptr);
    // The slots are dropped before the bus closes, so no handler can run on a half-destroyed
    // object.
    for (sd_bus_slot* slot : slots_)
      sd_bus_slot_unref(slot);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  void processEvent(int) override {
    for (;;) {
      // sd_bus_process handles at most one message per call and returns 0 once nothing is queued,
      // so the loop empties the queue in one wake-up.
      int r = sd_bus_process(bus_, nullptr);
      if (r <= 0) {
        if (r < 0) {
          vlog.error("system bus: %s; session and power changes are no longer reported",
                     strerror(-r));
          // After a bus error, the descriptor is no longer watched, so a broken bus does not wake
          // the loop again.
          if (eventManager()) eventManager()->setHandler(sd_bus_get_fd(bus_), nullptr);
        }
        return;
      }
    }
  }

 private:
  void match(const char* sender, const char* path, const char* interface, const char* member,
             sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    // The slot is kept so that the destructor can end the subscription. A failed match only loses
    // that signal.
    int r = sd_bus_match_signal(bus_, &slot, sender, path, interface, member, handler, this);
    if (r < 0)
      vlog.error("cannot watch %s.%s: %s", interface, member, strerror(-r));
    else
      slots_.push_back(slot);
  }

  static int onManager(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSignals*>(data);
    int flag = 0;
    // The body is one boolean: true before the sleep or shutdown, false after it or when it is
    // cancelled.
    if (sd_bus_message_read(m, "b", &flag) < 0) return 0;
    if (strcmp(sd_bus_message_get_member(m), "PrepareForSleep") == 0)
      self->callback_->prepareForSleep(flag != 0);
    else
      self->callback_->prepareForShutdown(flag != 0);
    return 0;
  }

  static int onLock(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSignals*>(data);
    self->callback_->sessionLockChanged(strcmp(sd_bus_message_get_member(m), "Lock") == 0);
    return 0;
  }

  // PropertiesChanged(s interface, a{sv} changed, as invalidated): Active changed or invalidated.
  static int onProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSignals*>(data);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 ||
        strcmp(interface, "org.freedesktop.login1.Session") != 0)
      return 0;
    // Stays -1 unless the message says something about Active, in which case the callback is not
    // called.
    int active = -1;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0) return 0;
      if (strcmp(name, "Active") == 0) {
        int value = 0;
        if (sd_bus_message_read(m, "v", "b", &value) < 0) return 0;
        active = value != 0;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    // An invalidated Active carries no value, so the current one is asked of logind.
    if (active < 0) {
      char** invalidated = nullptr;
      if (sd_bus_message_read_strv(m, &invalidated) >= 0 && invalidated) {
        for (char** s = invalidated; *s; ++s) {
          if (strcmp(*s, "Active") == 0) active = self->readActive();
          free(*s);
        }
        free(invalidated);
      }
    }
    if (active >= 0) self->callback_->sessionActiveChanged(active != 0);
    return 0;
  }

  int readActive() {
    int value = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_get_property_trivial(bus_, kLogin1, sessionPath_.c_str(),
                                        "org.freedesktop.login1.Session", "Active", &error, 'b',
                                        &value);
    sd_bus_error_free(&error);
    // Returns -1 on failure, so the caller reports nothing rather than a guess.
    return r < 0 ? -1 : value != 0;
  }

  LoginSignals::Callback* callback_;
  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  std::string sessionPath_;
};

}  // namespace

std::unique_ptr<LoginSignals> logindSignals(LoginSignals::Callback* callback) {
  return std::make_unique<LogindSignals>(callback);
}

}  // namespace os
