/*
 * Turns a privilege name into a Linux capability and raises it in the calling thread's effective
 * set while the object lives. It does this only if the capability is permitted and not already
 * effective. The constructor notes whether it raised the capability. The destructor lowers only
 * what it raised, and enabled() rereads the thread's live sets.
 */
#include <os/PrivilegeEnabler.h>

#include <plat/Exception.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

struct Privilege {
  const char* name;
  int capability;
};

// Several names share CAP_SETUID. A name not listed here makes the constructor throw EINVAL.
const Privilege kPrivileges[] = {
    {"SeShutdownPrivilege", CAP_SYS_BOOT},          {"SeDebugPrivilege", CAP_SYS_PTRACE},
    {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},     {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
    {"SeTakeOwnershipPrivilege", CAP_CHOWN},        {"SeSystemtimePrivilege", CAP_SYS_TIME},
    {"SeIncreaseQuotaPrivilege", CAP_SYS_RESOURCE}, {"SeLoadDriverPrivilege", CAP_SYS_MODULE},
    {"SeAssignPrimaryTokenPrivilege", CAP_SETUID},  {"SeTcbPrivilege", CAP_SETUID},
    {"SeImpersonatePrivilege", CAP_SETUID},
};

// The calling thread's capability sets (the raw calls act on the calling thread only).
struct CapSets {
  // Version 3 uses two 32-bit words per set, hence data's size; pid 0 selects the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

  void read() {
    if (syscall(SYS_capget, &header, data) != 0)
      throw plat::SystemException("AdjustTokenPrivileges", errno);
  }
  bool write() { return syscall(SYS_capset, &header, data) == 0; }
  // A capability picks a word by cap / 32 and a bit by cap % 32; capability 33 is bit 1 of
  // data[1].
  static uint32_t bit(int cap) { return 1u << (cap % 32); }
  bool permitted(int cap) const { return data[cap / 32].permitted & bit(cap); }
  bool effective(int cap) const { return data[cap / 32].effective & bit(cap); }
  void setEffective(int cap, bool on) {
    if (on)
      data[cap / 32].effective |= bit(cap);
    else
      data[cap / 32].effective &= ~bit(cap);
  }
};

}  // namespace

PrivilegeEnabler::PrivilegeEnabler(const char* privilege) : capability_(-1) {
  for (const Privilege& p : kPrivileges)
    if (privilege && strcmp(privilege, p.name) == 0) capability_ = p.capability;
  if (capability_ < 0) throw plat::SystemException("LookupPrivilegeValue", EINVAL);
  CapSets caps;
  caps.read();
  // A capability that is not permitted cannot be raised, and one already effective stays raised_ =
  // false, so the destructor leaves it alone.
  if (!caps.permitted(capability_) || caps.effective(capability_)) return;
  caps.setEffective(capability_, true);
  if (!caps.write()) throw plat::SystemException("AdjustTokenPrivileges", errno);
  raised_ = true;
}

PrivilegeEnabler::~PrivilegeEnabler() {
  owner_.check("PrivilegeEnabler");
  if (!raised_) return;
  // What was in force before stays in force: only what this object raised is lowered.
  CapSets caps;
  // A destructor must not throw, so a failed read just leaves the capability raised. The result of
  // write is ignored for the same reason.
  try {
    caps.read();
  } catch (const plat::SystemException&) {
    return;
  }
  caps.setEffective(capability_, false);
  caps.write();
}

bool PrivilegeEnabler::enabled() const {
  CapSets caps;
  caps.read();
  return caps.effective(capability_);
}

}  // namespace os
