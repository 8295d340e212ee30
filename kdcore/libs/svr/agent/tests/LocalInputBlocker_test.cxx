#include <svr/agent/LocalInputBlocker.h>

#include <svr/agent/tests/FakeWmHooks.h>

#include <os/ExePath.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace svr {
namespace {

using test::FakeWmHooksCall;

// Loads the fake beside the test program (the blocker's own default) to read its record; it
// stays loaded for the test's life, so the blocker's loads see the same record.
class BlockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = dlopen(wmHooksLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    auto fn = reinterpret_cast<test::FakeWmHooksStateFn>(dlsym(module, "fakeWmHooksState"));
    ASSERT_TRUE(fn);
    fake = fn();
    fake->take();
    fake->blockAnswer = 1;
    plat::applyLogParameter("WMBlockInput:blocker-log:100");
  }
  void TearDown() override {
    plat::applyLogParameter("");
    if (module) dlclose(module);
  }
  std::vector<std::pair<int, int>> args(const std::vector<FakeWmHooksCall>& calls) {
    std::vector<std::pair<int, int>> a;
    for (const FakeWmHooksCall& c : calls)
      a.emplace_back(c.keyboard, c.mouse);
    return a;
  }

  void* module = nullptr;
  test::FakeWmHooksState* fake = nullptr;
  plat::test::CollectDest log{"blocker-log"};
};

using Args = std::vector<std::pair<int, int>>;

std::string libc() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&printf), &info);
  return info.dli_fname ? info.dli_fname : "";
}

TEST_F(BlockerTest, LibraryIsTheOneBesideTheProgram) {
  EXPECT_EQ(std::string(wmHooksLibraryPath()),
            std::string(os::getModuleDir().c_str()) + "/libwm_hooks.so");
}

// Blocks and unblocks on one thread of its own, the blocker's.
TEST_F(BlockerTest, BlocksForItsLifeOnItsOwnThread) {
  { LocalInputBlocker blocker; }
  std::vector<FakeWmHooksCall> calls = fake->take();
  ASSERT_EQ(args(calls), (Args{{0, 0}, {1, 1}}));
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[0].thread, static_cast<long>(gettid()));
  EXPECT_EQ(calls[0].name, "LocalInputBlock");  // the thread's name, cut to 15 bytes
  EXPECT_EQ(log.takeTexts(),
            (std::vector<std::string>{"Blocked local input", "Unblocked local input"}));
}

// A desktop switch: the first blocker has unblocked before the second blocks, each on its thread.
TEST_F(BlockerTest, BlockersInSequence) {
  { LocalInputBlocker first; }
  LocalInputBlocker second;
  std::vector<FakeWmHooksCall> calls;
  plat::test::eventually([&] {
    std::lock_guard<std::mutex> g(fake->lock);
    calls = fake->calls;
    return calls.size() >= 3;
  });
  ASSERT_EQ(args(calls), (Args{{0, 0}, {1, 1}, {0, 0}}));
  EXPECT_NE(calls[0].thread, calls[2].thread);
}

// Nothing blocked: the failure is logged, input stays usable, nothing is unblocked.
TEST_F(BlockerTest, FailedBlocks) {
  struct Case {
    const char* name;
    std::string library;
    bool refuses;
  };
  std::string beside = wmHooksLibraryPath();
  const Case cases[] = {
      {"refused by the library", beside, true},
      {"missing library", beside + ".missing", false},
      {"relative path", "libwm_hooks.so", false},
      {"no entry point", libc(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->blockAnswer = c.refuses ? 0 : 1;
    WMBlockInput holder(c.library.c_str());
    EXPECT_FALSE(holder.setBlocked(true));
    EXPECT_FALSE(holder.blocked());
    EXPECT_TRUE(holder.setBlocked(false));
    std::vector<std::string> texts = log.takeTexts();
    EXPECT_EQ(texts.back(), "Blocking local input failed");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Unblocked local input"), 0);
    // A refusal is undone, in case the library did part of it.
    EXPECT_EQ(args(fake->take()), c.refuses ? (Args{{0, 0}, {1, 1}}) : Args{});
  }
}

TEST_F(BlockerTest, HolderCallsTheLibraryOnlyOnChange) {
  {
    WMBlockInput holder;
    EXPECT_TRUE(holder.setBlocked(true));
    EXPECT_TRUE(holder.setBlocked(true));
    EXPECT_TRUE(holder.blocked());
  }  // unblocks
  EXPECT_EQ(args(fake->take()), (Args{{0, 0}, {1, 1}}));
}

}  // namespace
}  // namespace svr
