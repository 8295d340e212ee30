/*
 * Runs a service under systemd. connect refuses unless the environment shows a systemd start. It
 * then routes SIGTERM, SIGINT and SIGHUP into a signalfd and, when the system bus opens,
 * subscribes to logind's shutdown, sleep, session and lock signals. runControls polls the finished
 * fd, the signalfd and the bus, handing each event to the dispatcher as a control code until
 * finished becomes readable. setStatus reports state changes through sd_notify. connect must
 * precede runControls, and bus callbacks ignore events while no dispatcher is set.
 */
#include <os/Service.h>

#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("Service");

class SystemdServiceBackend : public ServiceBackend {
 public:
  ~SystemdServiceBackend() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
    // pthread_sigmask acts on the calling thread only; this restores the mask that connect saved.
    if (masked_) pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

  bool connect(const char*) override {
    // Started by systemd: it gives every unit an invocation id.
    if (!getenv("INVOCATION_ID") && !getenv("NOTIFY_SOCKET")) {
      errno = ENOTCONN;
      return false;
    }
    // Blocked before the service thread exists, so only signalfd sees them.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
      sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
    masked_ = true;
    // SFD_NONBLOCK lets readSignals drain records until read fails instead of blocking.
    signals_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_.valid()) return false;
    // Without a bus the service still runs; only the finished fd and the signals are polled.
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      vlog.info("no system bus: power and session events are not reported");
    } else {
      const char* manager = "org.freedesktop.login1.Manager";
      for (const char* member :
           {"PrepareForShutdown", "PrepareForSleep", "SessionNew", "SessionRemoved"})
        sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            manager, member, &SystemdServiceBackend::onSignal, this);
      // A session's lock and unlock come from its own object.
      for (const char* member : {"Lock", "Unlock"})
        sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", nullptr,
                            "org.freedesktop.login1.Session", member,
                            &SystemdServiceBackend::onSessionSignal, this);
    }
    return true;
  }

  void runControls(ServiceDispatcher& dispatcher, int finished) override {
    dispatcher_ = &dispatcher;
    for (;;) {
      // fds[2] keeps fd -1 without a bus, which poll skips. The set is rebuilt each pass because
      // the events the bus wants can change.
      pollfd fds[3] = {{finished, POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {-1, 0, 0}};
      if (bus_) {
        fds[2].fd = sd_bus_get_fd(bus_);
        fds[2].events = static_cast<short>(sd_bus_get_events(bus_));
      }
      // EINTR starts another pass; any other poll error ends the loop just like finished.
      if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
      // finished is checked first, so signals or bus messages that arrive in the same pass are
      // left unhandled.
      if (fds[0].revents) break;
      if (fds[1].revents) readSignals();
      // sd_bus_process handles at most one message per call; a positive result means more may be
      // waiting.
      if (bus_)
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
    }
    // From here on, callbacks see a null dispatcher and drop their events.
    dispatcher_ = nullptr;
  }

  bool setStatus(const ServiceStatus& status) override {
    const char* text;
    switch (status.currentState) {
      case kServiceStartPending:
        text = "STATUS=Starting";
        break;
      case kServiceRunning:
        // Only the running state sends READY=1 and only the stop pending state sends STOPPING=1.
        // Every other value, through default, updates just the status text.
        text = "READY=1\nSTATUS=Running";
        break;
      case kServiceStopPending:
        text = "STOPPING=1\nSTATUS=Stopping";
        break;
      default:
        text = "STATUS=Stopped";
        break;
    }
    // sd_notify returns a negative errno on failure and 0 when there is no notify socket, which
    // counts as success here.
    int r = sd_notify(0, text);
    if (r < 0) {
      errno = -r;
      return false;
    }
    return true;
  }

 private:
  void readSignals() {
    signalfd_siginfo info;
    // SIGHUP becomes a parameter change; SIGTERM and SIGINT become a stop. Whole records are read
    // until the nonblocking fd is empty.
    while (read(signals_.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP)
        dispatcher_->control(kControlParamChange, 0, 0);
      else
        dispatcher_->control(kControlStop, 0, 0);
    }
  }

  static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<SystemdServiceBackend*>(data);
    if (!self->dispatcher_) return 0;
    const char* member = sd_bus_message_get_member(m);
    if (strcmp(member, "PrepareForShutdown") == 0) {
      int active = 0;
      // Only a true argument, meaning shutdown is starting, is forwarded; a false one is ignored.
      if (sd_bus_message_read(m, "b", &active) >= 0 && active)
        self->dispatcher_->control(kControlShutdown, 0, 0);
    } else if (strcmp(member, "PrepareForSleep") == 0) {
      int sleeping = 0;
      // True means going to sleep and false means waking, so both directions reach the dispatcher.
      if (sd_bus_message_read(m, "b", &sleeping) >= 0)
        self->dispatcher_->control(kControlPowerEvent,
                                   sleeping ? kPowerSuspend : kPowerResumeSuspend, 0);
    } else {
      const char* id = nullptr;
      const char* path = nullptr;
      // SessionNew and SessionRemoved carry the session id string and its object path.
      if (sd_bus_message_read(m, "so", &id, &path) < 0 || !id) return 0;
      const uint32_t session = sessionNumber(id);
      // Log-ons and log-offs, as session changes 5 and 6.
      self->dispatcher_->control(kControlSessionChange, strcmp(member, "SessionNew") == 0 ? 5 : 6,
                                 session);
    }
    return 0;
  }

  // Lock and unlock of a session, as session changes 7 and 8.
  static int onSessionSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<SystemdServiceBackend*>(data);
    if (!self->dispatcher_) return 0;
    char* id = nullptr;
    // The object path is decoded to the session id, for example ".../session/c1" to "c1", giving
    // session 1. The decoded string is allocated, hence the free below.
    if (sd_bus_path_decode(sd_bus_message_get_path(m), "/org/freedesktop/login1/session", &id) <=
            0 ||
        !id)
      return 0;
    const uint32_t session = sessionNumber(id);
    free(id);
    self->dispatcher_->control(kControlSessionChange,
                               strcmp(sd_bus_message_get_member(m), "Lock") == 0 ? 7 : 8, session);
    return 0;
  }

  // logind's ids by their number ("c1" is 1).
  static uint32_t sessionNumber(const char* id) {
    const char* digits = id;
    // Leading non-digits are skipped; an id with no digits yields 0, and that 0 is passed on as
    // the session.
    while (*digits && (*digits < '0' || *digits > '9'))
      ++digits;
    return static_cast<uint32_t>(strtoul(digits, nullptr, 10));
  }

  plat::Handle signals_;
  // Valid only while masked_ is true.
  sigset_t oldMask_;
  bool masked_ = false;
  sd_bus* bus_ = nullptr;
  ServiceDispatcher* dispatcher_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceBackend> makeSystemdServiceBackend() {
  return std::make_unique<SystemdServiceBackend>();
}

}  // namespace os
