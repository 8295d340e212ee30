// Restarting the machine at once, through logind. Tests put a fake in its place, so that
// nothing ever reboots the machine they run on.

#pragma once

namespace os {

class RebootBackend {
 public:
  virtual ~RebootBackend() = default;
  // Asks for the restart; throws plat::SystemException when it is refused.
  virtual void reboot() = 0;
};

// The back-end rebootSystem uses; null restores logind's.
void setRebootBackend(RebootBackend* backend);

// plat::SystemException "InitiateSystemShutdown" with the error when the restart is refused
// (no logind, or the account may not restart the machine).
void rebootSystem();

}  // namespace os
