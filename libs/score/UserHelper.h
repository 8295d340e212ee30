// Starts helper processes (user interface, file operations, annotation) as the person at the
// desktop: the server's own user in user mode, the console session's user in service mode.

#pragma once

#include <io/Io.h>
#include <os/LaunchProcess.h>
#include <plat/Exception.h>

namespace score {

class UserHelper;

class UserHelperCallback {
 public:
  // The process runs and io is connected to it.
  virtual void launched(UserHelper* helper, io::IoPtr io) = 0;
  // For the failures the caller catches itself.
  virtual void launchFailed(UserHelper* helper, const plat::Exception& e) {}
  virtual ~UserHelperCallback() = default;
};

class UserHelper {
 public:
  virtual ~UserHelper() = default;
  // Takes config over (empty afterwards). Runs to completion: launched has been called when it
  // returns; a failure leaves as an exception.
  virtual void launch(UserHelperCallback* callback, os::LaunchProcess::Config& config) = 0;
  // Drops the work under way for callback, which hears nothing more: for a callback that goes.
  // A launch here is over when launch returns, so nothing is ever left to drop.
  virtual void cancel(UserHelperCallback* callback) {}
};

}  // namespace score
