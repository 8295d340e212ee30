/*
 * Launches a helper process for a callback. launch moves the caller's config out and leaves it
 * empty, then picks the user by mode and starts the process through the overridable
 * launchWithPipe. It hands the connected io to the callback before returning; any failure leaves
 * as an exception, and the callback then hears nothing.
 */
#include <score/linux/UserHelperSession.h>

#include <score/Mode.h>
#include <score/ScoreTexts.h>

#include <os/LaunchWithPipe.h>
#include <os/Session.h>
#include <plat/Assertion.h>

#include <utility>

namespace score {

void UserHelperSession::launch(UserHelperCallback* callback, os::LaunchProcess::Config& config) {
  os::LaunchProcess::Config cfg = std::move(config);
  // The reset leaves the caller's config empty whatever the move left behind.
  config = os::LaunchProcess::Config();
  // env is declared outside the branch because cfg.environment points at it, so it must outlive
  // the launch.
  os::EnvironmentBlock env;
  if (mode() == kModeService) {
    if (consoleSessionId() == -1) throw plat::Exception("console not connected");
    cfg.userToken = os::getSessionUserToken(static_cast<uint32_t>(consoleSessionId()));
    if (!cfg.userToken.valid()) throw plat::AssertionFail("cfg.userToken != 0", __FILE__, __LINE__);
    env = os::createEnvironmentBlock(cfg.userToken);
    cfg.environment = &env;
    logs::userHelper.debug("Launching process as %s", cfg.userToken.name.c_str());
  } else {
    // An empty token runs the child as the server's own user.
    cfg.userToken = os::UserToken();
    logs::userHelper.debug("Launching process as same user");
  }
  io::IoPtr io = launchWithPipe(cfg);
  callback->launched(this, std::move(io));
}

io::IoPtr UserHelperSession::launchWithPipe(const os::LaunchProcess::Config& config) {
  os::LaunchWithPipe launcher(config);
  return launcher.launch();
}

}  // namespace score
