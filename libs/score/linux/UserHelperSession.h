// The user helper on logind sessions: in service mode the child runs as the user of the
// console session the server serves, with that user's environment (HOME, XDG_RUNTIME_DIR) and
// this process's DISPLAY and XAUTHORITY; in any other mode as the server's own user.

#pragma once

#include <score/UserHelper.h>

namespace score {

class UserHelperSession : public UserHelper {
 public:
  // "console not connected" in service mode without a console session; plat::AssertionFail
  // "cfg.userToken != 0" when nobody is logged on to it.
  void launch(UserHelperCallback* callback, os::LaunchProcess::Config& config) override;

  // The launcher; tests replace it.
  virtual io::IoPtr launchWithPipe(const os::LaunchProcess::Config& config);
};

}  // namespace score
