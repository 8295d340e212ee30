/*
 * Starts the annotator process through the owner's user helper and keeps the message channel to
 * it, which also carries the annotator's log lines into the server's log. A launch runs at once or
 * later from timer_. When there is no helper or no logged-on session user, or when a launch fails
 * after an earlier one succeeded, it is tried again after kRetryMs. A channel that closes itself
 * is handed to closed_ and deleted later by reaper_, outside its own callback. Deleting the
 * current channel ends the annotator.
 */
#include <annotation/server/AnnotationLauncher.h>

#include <score/Mode.h>

#include <io/LogDestIpc.h>
#include <os/ExePath.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>

namespace annotation {

namespace {

plat::LogSrc vlog("AnnotationLauncher");

// The annotator's log lines, written into the server's log.
plat::LogSrcViaIpc& annotatorLog() {
  // A function-local static, so every launcher shares one log source; each channel is attached
  // while it is current and detached before it goes.
  static plat::LogSrcViaIpc log("Annotator");
  return log;
}

}  // namespace

// Shared by all launchers and read at every launch; an application sets it before the first
// launch.
std::vector<plat::String>& AnnotationLauncher::annotatorCommand() {
  static std::vector<plat::String> command;
  return command;
}

AnnotationLauncher::AnnotationLauncher(Callback* owner) : owner_(owner) {
  PLAT_ASSERT(owner_ != nullptr);
}

AnnotationLauncher::~AnnotationLauncher() {
  dropChannel();
}

// Does nothing without a channel. The log source is detached first so it never refers to a deleted
// channel.
void AnnotationLauncher::dropChannel() {
  if (!channel_) return;
  annotatorLog().attach(channel_.get(), false);
  // Deleting it tells its reader; the annotator ends with the pipe.
  std::unique_ptr<io::MsgIpc> gone = std::move(channel_);
  gone.reset();
}

void AnnotationLauncher::closeChannel() {
  dropChannel();
}

void AnnotationLauncher::cancel() {
  // Without a helper there is nothing to cancel.
  if (score::UserHelper* helper = owner_->getUserHelper()) helper->cancel(this);
}

void AnnotationLauncher::launch(int delayMs) {
  // A nonzero delay only arms timer_; when it fires, timerFired calls launch(0).
  if (delayMs != 0) {
    timer_.start(delayMs);
    return;
  }
  vlog.verbose("Launching new annotations process");
  timer_.stop();
  score::UserHelper* helper = owner_->getUserHelper();
  // With no helper or no user at the console nothing can start, so the same check runs again after
  // kRetryMs.
  if (!helper || !score::isSessionUserLoggedOn()) {
    timer_.start(kRetryMs);
    return;
  }
  // Any older channel goes first, which ends an annotator still running, so at most one runs.
  dropChannel();
  try {
    os::LaunchProcess::Config config;
    config.args = annotatorCommand();
    if (config.args.empty()) {
      config.args.push_back(os::getModuleFileName(nullptr, true, false));
      config.args.push_back(plat::String("-annotator"));
    }
    helper->launch(this, config);
  } catch (const plat::Exception& e) {
    // launchFailed decides about a retry before the caller sees the exception.
    launchFailed(helper, e);
    throw;
  }
}

void AnnotationLauncher::launched(score::UserHelper*, io::IoPtr io) {
  vlog.info("Annotation launch success");
  // A pending retry would otherwise start a second annotator.
  timer_.stop();
  dropChannel();
  channel_ = std::make_unique<io::MsgIpc>(this, "Annotator", false, true);
  // The annotator ends when its channel does.
  channel_->closeOnDestroy = true;
  channel_->accept(io.release());
  annotatorLog().attach(channel_.get(), true);
  owner_->launched();
  // Set only after a success, so failures before the first success are logged and not retried.
  retry_ = true;
}

void AnnotationLauncher::launchFailed(score::UserHelper*, const plat::Exception& e) {
  if (retry_) {
    vlog.verbose("Annotation launch failed; queuing retry");
    timer_.start(kRetryMs);
  } else {
    vlog.verbose("Annotation launch failed; no retry");
    vlog.debug("exception: %s", plat::ExceptionText(e).c_str());
  }
}

bool AnnotationLauncher::timerFired(plat::Timer* timer) {
  // The reaper only deletes the channel that closed; it launches nothing.
  if (timer == &reaper_) {
    closed_.reset();
    return false;
  }
  try {
    launch(0);
  } catch (const plat::Exception&) {
    return true;
  }
  return false;
}

void AnnotationLauncher::msgIpcClosed(io::MsgIpc& ipc) {
  // A channel that is no longer current, such as one already dropped, is ignored.
  if (&ipc != channel_.get()) return;
  annotatorLog().attach(channel_.get(), false);
  // Deleting it tells its reader, once this call has returned.
  closed_ = std::move(channel_);
  // A zero delay defers the deletion to the next turn of the loop, after this call has returned.
  reaper_.start(0);
}

}  // namespace annotation
