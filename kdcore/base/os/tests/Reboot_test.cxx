// The reboot goes to its back-end; a fake stands in so that nothing restarts.

#include <os/Reboot.h>

#include <plat/Exception.h>
#include <plat/String.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace os {
namespace {

struct FakeReboot : RebootBackend {
  int calls = 0;
  int refuse = 0;
  void reboot() override {
    ++calls;
    if (refuse) throw plat::SystemException("Reboot", refuse);
  }
};

TEST(Reboot, GoesToTheBackendAndReportsARefusal) {
  FakeReboot fake;
  setRebootBackend(&fake);
  rebootSystem();
  EXPECT_EQ(fake.calls, 1);
  fake.refuse = EPERM;
  try {
    rebootSystem();
    ADD_FAILURE();
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, EPERM);
    EXPECT_TRUE(plat::strStartsWith(e.str(), "InitiateSystemShutdown")) << e.str();
  }
  setRebootBackend(nullptr);
}

}  // namespace
}  // namespace os
