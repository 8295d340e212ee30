// One privilege in force for a while.
//
// Privileges are the thread's capabilities: the constructor raises the named one into the
// effective set when the thread's permitted set holds it, and the destructor puts it back as it
// was. A thread that does not hold the privilege goes on without it, silently; the call that
// needs it then fails as it would have. Capabilities belong to one thread on Linux: the object
// is bound to the thread that made it (owner thread only).
//
// Names: "SeShutdownPrivilege" (CAP_SYS_BOOT), "SeDebugPrivilege" (CAP_SYS_PTRACE),
// "SeBackupPrivilege" (CAP_DAC_READ_SEARCH), "SeRestorePrivilege" (CAP_DAC_OVERRIDE),
// "SeTakeOwnershipPrivilege" (CAP_CHOWN), "SeSystemtimePrivilege" (CAP_SYS_TIME),
// "SeIncreaseQuotaPrivilege" (CAP_SYS_RESOURCE), "SeLoadDriverPrivilege" (CAP_SYS_MODULE),
// "SeAssignPrimaryTokenPrivilege", "SeTcbPrivilege" and "SeImpersonatePrivilege" (CAP_SETUID).

#pragma once

#include <plat/OwnerThread.h>

namespace os {

class PrivilegeEnabler {
 public:
  // plat::SystemException "LookupPrivilegeValue" (EINVAL) for a name not listed above,
  // "AdjustTokenPrivileges" when the thread's capabilities cannot be read or changed.
  explicit PrivilegeEnabler(const char* privilege);
  ~PrivilegeEnabler();
  PrivilegeEnabler(const PrivilegeEnabler&) = delete;
  PrivilegeEnabler& operator=(const PrivilegeEnabler&) = delete;

  // Whether the privilege is in force now.
  bool enabled() const;

 private:
  int capability_;
  bool raised_ = false;  // this object raised it, and lowers it again
  plat::OwnerThread owner_;
};

}  // namespace os
