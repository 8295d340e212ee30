/*
 * changed() arms the batch timer, and its expiry sets pending_. flush() then hands the tracker's
 * changes to the server, once the period timer is idle and the server wants an update.
 */
#include <svr/agent/UpdateScheduler.h>

#include <svr/SDesktop.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

namespace svr {

namespace {

plat::LogSrc vlog("UpdateScheduler");

plat::IntParameter updateBatchDelay("UpdateBatchDelay",
                                    "Time in milliseconds to delay in order to batch updates", 1,
                                    true, nullptr, 0, INT_MAX);
plat::IntParameter updatePeriod("UpdatePeriod", "Minimum time in milliseconds between updates", 25,
                                true, nullptr, 0, INT_MAX);

}  // namespace

void UpdateScheduler::changed() {
  // Changes during the delay (1 ms by default) join the batch already timed.
  if (!batchTimer_.isRunning()) batchTimer_.start(updateBatchDelay.getValue());
}

bool UpdateScheduler::timerFired(plat::Timer* timer) {
  if (timer == &batchTimer_) pending_ = true;
  flush();
  return false;
}

void UpdateScheduler::flush() {
  // If the server does not want an update yet, pending_ stays set and a later flush() delivers it;
  // the period timer's expiry also calls flush() again.
  if (periodTimer_.isRunning() || !pending_) return;
  if (!consumer_ || !consumer_->wantsUpdate()) return;
  pending_ = false;
  // An UpdatePeriod of 0 puts no gap between updates.
  if (updatePeriod.getValue() > 0) periodTimer_.start(updatePeriod.getValue());
  if (callback_) callback_->collectChanges();
  try {
    flushPendingCopy();
    rfb::UpdateInfo update;
    update.copied = getCopied();
    update.copyDelta = getCopyDelta();
    update.changed = getChanged();
    clear();
    consumer_->updateChanged(update);
  } catch (plat::Exception& e) {
    vlog.error("[%s] %s", e.typeName(), e.str());
  }
}

}  // namespace svr
