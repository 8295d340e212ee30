#include <os/PrivilegeEnabler.h>

#include <plat/Exception.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// Takes CAP_SYS_BOOT out of the calling thread's effective set, and with permitted out of its
// permitted set too (for good: the thread cannot take it back).
bool dropBoot(bool permitted) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_BOOT / 32].effective &= ~(1u << (CAP_SYS_BOOT % 32));
  if (permitted) data[CAP_SYS_BOOT / 32].permitted &= ~(1u << (CAP_SYS_BOOT % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

bool bootInEffect() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_SYS_BOOT / 32].effective & (1u << (CAP_SYS_BOOT % 32)));
}

// Capabilities belong to a thread: each case runs on one of its own.
template <class F>
void onThread(F f) {
  std::thread(f).join();
}

TEST(PrivilegeEnabler, RaisesForItsLifetimeWhatTheThreadHolds) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  onThread([] {
    // Already in force: stays in force afterwards.
    { os::PrivilegeEnabler shutdown("SeShutdownPrivilege"); }
    EXPECT_TRUE(bootInEffect());
  });
  onThread([] {
    ASSERT_TRUE(dropBoot(false));
    {
      os::PrivilegeEnabler shutdown("SeShutdownPrivilege");
      EXPECT_TRUE(shutdown.enabled());
    }
    EXPECT_FALSE(bootInEffect());
  });
  onThread([] {
    // Not held: nothing is enabled, nothing is thrown.
    ASSERT_TRUE(dropBoot(true));
    os::PrivilegeEnabler shutdown("SeShutdownPrivilege");
    EXPECT_FALSE(shutdown.enabled());
  });
}

TEST(PrivilegeEnabler, UnknownNameIsRefused) {
  EXPECT_THROW(os::PrivilegeEnabler("SeNoSuchPrivilege"), plat::SystemException);
  EXPECT_THROW(os::PrivilegeEnabler(nullptr), plat::SystemException);
}

}  // namespace
