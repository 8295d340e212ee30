// The user helper: the server's own user outside service mode, the console session's user in
// service mode, and no launch at all without a console or a user on it.

#include <score/Mode.h>
#include <score/linux/UserHelperSession.h>
#include <score/tests/CoreFixture.h>

#include <plat/Assertion.h>

#include <gmock/gmock.h>

namespace score::test {
namespace {

using ::testing::Contains;

class RecordingHelper : public UserHelperSession {
 public:
  io::IoPtr launchWithPipe(const os::LaunchProcess::Config& config) override {
    launches.push_back(config.userToken.valid() ? config.userToken.name.c_str() : "same");
    return io::IoPtr();
  }
  std::vector<std::string> launches;
};

struct Callback : UserHelperCallback {
  void launched(UserHelper*, io::IoPtr) override { ++calls; }
  int calls = 0;
};

class UserHelperTest : public ::testing::Test {
 protected:
  ~UserHelperTest() override {
    setMode(kModeUser);
    setConsoleSessionId(-1);
  }
  RecordingHelper helper;
  Callback callback;
  os::LaunchProcess::Config config;
};

TEST_F(UserHelperTest, SameUserOutsideServiceMode) {
  LogCapture log("UserHelperWin:collect:100");
  config.args = {"/bin/true"};
  helper.launch(&callback, config);
  EXPECT_EQ(helper.launches, std::vector<std::string>{"same"});
  EXPECT_EQ(callback.calls, 1);
  EXPECT_TRUE(config.args.empty());
  EXPECT_THAT(log.texts(), Contains("Launching process as same user"));
}

TEST_F(UserHelperTest, ServiceModeNeedsAConsoleAndAUser) {
  setMode(kModeService);
  setConsoleSessionId(-1);
  try {
    helper.launch(&callback, config);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "console not connected");
  }
  // A session nobody is logged on to.
  setConsoleSessionId(987654);
  if (!isSessionUserLoggedOn()) {
    EXPECT_THROW(helper.launch(&callback, config), plat::AssertionFail);
  }
  EXPECT_TRUE(helper.launches.empty());
  EXPECT_EQ(callback.calls, 0);
}

}  // namespace
}  // namespace score::test
