/*
 * Stands in the server for the annotator process. Launching goes through launcher_; launched()
 * takes its channel, registers for the annotator's replies and sends the chosen monitor. Adds,
 * removals and desktop changes become messages on that channel, and each is dropped with a log
 * line while there is none. Availability follows the annotator's last report and becomes false
 * when its channel is destroyed, which also starts a relaunch after kRetryMs unless this object is
 * being destroyed.
 */
#include <annotation/server/IPCAnnotator.h>

#include <annotation/AnnotationMsgs.h>

#include <score/SModule.h>

#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <cstring>

namespace annotation {

namespace {

plat::LogSrc vlog("IPCAnnotator");

}  // namespace

IPCAnnotator::IPCAnnotator(AnnotatorWorker::Callback* callback, score::SModuleMgr* core)
    : callback_(callback), core_(core) {}

IPCAnnotator::~IPCAnnotator() {
  // Cleared first so that if closing the channel reports back during teardown, it neither queues a
  // relaunch nor calls the owner.
  relaunchOnLoss_ = false;
  callback_ = nullptr;
  // The helper forgets this launcher, so no launch result arrives for an object that is going
  // away.
  launcher_.cancel();
  // Closing the channel ends the annotator.
  launcher_.closeChannel();
  channel_ = nullptr;
}

void IPCAnnotator::addAnnotation(int32_t owner, int, std::unique_ptr<ShapeData> shape,
                                 int64_t timing, uint32_t colour) {
  if (!channel_) {
    vlog.error("Unable to add annotation - no ipc connection available");
    return;
  }
  sendAdd(*channel_, owner, colour, timingDelay(timing), timingDuration(timing), *shape);
}

void IPCAnnotator::removeAnnotations(int32_t owner, bool fade) {
  if (!channel_) {
    // Without an annotator nothing is drawn: at a session's end it has often gone first.
    vlog.debug("Unable to remove annotation - no ipc connection available");
    return;
  }
  sendRemoveOwner(*channel_, owner, fade);
}

void IPCAnnotator::removeAll(bool fade) {
  if (!channel_) {
    vlog.debug("Unable to remove annotations - no ipc connection available");
    return;
  }
  sendRemoveAll(*channel_, fade);
}

void IPCAnnotator::desktopChanged() {
  if (!channel_) {
    vlog.info("Unable to inform annotator of desktop size change - no ipc connection available");
    return;
  }
  sendDesktopChanged(*channel_);
}

bool IPCAnnotator::isAvailable() {
  // All three must hold: a channel, still connected, and a last report of true. Before the first
  // report it is false.
  return channel_ && channel_->connected() && available_;
}

void IPCAnnotator::relaunch() {
  try {
    // The launcher has already queued a retry or logged the failure, so only the exception text is
    // logged here.
    launcher_.launch(0);
  } catch (const plat::Exception& e) {
    vlog.debug("Relaunch failed: %s", plat::ExceptionText(e).c_str());
  }
}

void IPCAnnotator::setMonitor(const char* deviceName) {
  // A null or empty name is treated as none, meaning every monitor.
  const char* name = deviceName && *deviceName ? deviceName : nullptr;
  const char* stored = monitor_.c_str();
  // monitor_ changes only when the name differs. It is resent whenever a channel exists and again
  // by launched(), so a new annotator gets the same monitor.
  if ((name == nullptr) != (stored == nullptr) || (name && std::strcmp(name, stored) != 0))
    monitor_ = name ? plat::String(name) : plat::String();
  if (channel_) sendSetMonitor(*channel_, monitor_.c_str());
}

bool IPCAnnotator::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  // Only availability reports are handled; any other subtype is ignored but still counts as
  // processed.
  if (body.readU8() != local::kAvailability) return true;
  const bool available = body.readU8() != 0;
  // Repeated equal reports do not reach the owner again.
  if (available != available_) setAvailable(available);
  return true;
}

void IPCAnnotator::setAvailable(bool available) {
  vlog.info("Availability updated to %s", available ? "true" : "false");
  available_ = available;
  // callback_ is null once the destructor has begun.
  if (callback_) callback_->availabilityChanged(available);
}

void IPCAnnotator::ipcDestroyed(io::MsgIpc& ipc) {
  // Only the current channel matters; an older one may be destroyed after a new launch.
  if (&ipc != channel_) return;
  channel_ = nullptr;
  if (available_) setAvailable(false);
  // For example, an annotator that exits makes viewers hear "not available" at once, and kRetryMs
  // later it is launched again.
  if (relaunchOnLoss_) launcher_.launch(AnnotationLauncher::kRetryMs);
}

void IPCAnnotator::launched() {
  vlog.verbose("Registering ipc messages");
  channel_ = launcher_.channel();
  // Replies from the new annotator arrive in processMsg.
  channel_->addReader(kMsgName, this);
  sendSetMonitor(*channel_, monitor_.c_str());
}

score::UserHelper* IPCAnnotator::getUserHelper() {
  // Without a core there is no helper, and the launcher keeps retrying.
  return core_ ? core_->getUserHelper() : nullptr;
}

}  // namespace annotation
