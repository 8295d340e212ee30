// The real blocking library on a private X server: the physical devices stop reaching the
// desktop, the XTest ones (the viewer's input) do not, and everything comes back on unblocking
// and when the blocking process dies.
#include <svr/agent/LocalInputBlocker.h>

#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

namespace svr {
namespace {

class WmHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x = std::make_unique<os::testing::Xvfb>();
    if (!x->ok()) GTEST_SKIP() << plat::test::needsDisplay(x->error());
    // The library, like the agent, works on $DISPLAY.
    setenv("DISPLAY", x->display(), 1);
    dpy = std::make_unique<os::XDisplay>(x->display());
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(dpy->get(), &major, &minor), Success);
  }

  // Each slave device's use (XISlavePointer, XISlaveKeyboard, XIFloatingSlave) by name.
  std::map<std::string, int> uses() {
    std::map<std::string, int> m;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(dpy->get(), XIAllDevices, &count);
    for (int i = 0; i < count; i++)
      if (devices[i].use != XIMasterPointer && devices[i].use != XIMasterKeyboard)
        m[devices[i].name] = devices[i].use;
    XIFreeDeviceInfo(devices);
    return m;
  }
  // The physical devices are detached from the desktop exactly when blocked.
  void expectBlocked(bool blocked) {
    std::map<std::string, int> u = uses();
    EXPECT_EQ(u["Xvfb mouse"], blocked ? XIFloatingSlave : XISlavePointer);
    EXPECT_EQ(u["Xvfb keyboard"], blocked ? XIFloatingSlave : XISlaveKeyboard);
    EXPECT_EQ(u["Virtual core XTEST pointer"], XISlavePointer);
    EXPECT_EQ(u["Virtual core XTEST keyboard"], XISlaveKeyboard);
  }

  std::unique_ptr<os::testing::Xvfb> x;
  std::unique_ptr<os::XDisplay> dpy;
};

TEST_F(WmHooksTest, BlocksPhysicalInputOnlyWhileTheBlockerLives) {
  os::testing::XInputClient client(x->display());
  {
    WMBlockInput holder(NB_WM_HOOKS);
    ASSERT_TRUE(holder.setBlocked(true));
    expectBlocked(true);
    // The viewer's keys still arrive.
    KeyCode a = XKeysymToKeycode(dpy->get(), XK_a);
    XTestFakeKeyEvent(dpy->get(), a, True, CurrentTime);
    XTestFakeKeyEvent(dpy->get(), a, False, CurrentTime);
    EXPECT_EQ(client.seen(*dpy).typed, std::vector<uint32_t>{XK_a});
  }
  expectBlocked(false);
}

// Grabs end with the connection that holds them: a blocking process that dies gives the
// devices back.
TEST_F(WmHooksTest, DeathOfTheBlockingProcessUnblocks) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* lib = dlopen(NB_WM_HOOKS, RTLD_NOW);
    auto fn = lib ? reinterpret_cast<int (*)(int, int)>(dlsym(lib, "WM_Hooks_EnableRealInputs"))
                  : nullptr;
    char ok = fn && fn(0, 0) ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  EXPECT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 1);
  expectBlocked(true);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  plat::test::eventually([&] { return uses()["Xvfb mouse"] == XISlavePointer; });
  expectBlocked(false);
}

}  // namespace
}  // namespace svr
