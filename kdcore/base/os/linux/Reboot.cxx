/*
 * Reboots the machine through the backend set with setRebootBackend or, when none is set, by
 * asking logind over the system D-Bus. Any SystemException from either path is rethrown as
 * InitiateSystemShutdown with the same error code.
 */
#include <os/Reboot.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <systemd/sd-bus.h>

#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("Reboot");

class LogindReboot : public RebootBackend {
 public:
  void reboot() override {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    // sd-bus returns negative errno values, so the code is negated.
    if (r < 0) throw plat::SystemException("InitiateSystemShutdown", -r);
    // The connection is flushed and released on every exit, throws included.
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> held(bus,
                                                                      sd_bus_flush_close_unref);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Not interactive: a restart the account may not make is refused, never prompted for.
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Reboot", &error, nullptr, "b", 0);
    if (r < 0) {
      vlog.error("Reboot refused: %s", error.message ? error.message : "");
      sd_bus_error_free(&error);
      throw plat::SystemException("InitiateSystemShutdown", -r);
    }
  }
};

// The pointer is only stored, never deleted. Passing nullptr restores the logind path.
RebootBackend* chosen = nullptr;

}  // namespace

void setRebootBackend(RebootBackend* backend) {
  chosen = backend;
}

void rebootSystem() {
  try {
    if (chosen) {
      chosen->reboot();
      return;
    }
    LogindReboot().reboot();
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("InitiateSystemShutdown", e.errorCode);
  }
}

}  // namespace os
