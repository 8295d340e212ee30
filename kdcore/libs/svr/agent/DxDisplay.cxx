/*
 * Runs the worker thread of one captured output. The constructor hooks the result event into the
 * core's event manager. start() launches the thread and waits until the first frame is in the
 * buffer. capture() loops on request_, fetching frames into the tracker and setting result_.
 * processEvent then hands the gathered update, or the stored failure, to the callback.
 */
#include <svr/agent/DxDisplay.h>

#include <svr/agent/DxUpdateMonitor.h>

#include <os/Desktop.h>

#include <plat/LogSrc.h>
#include <plat/time.h>

#include <exception>
#include <utility>

namespace svr {

namespace {

plat::LogSrc vlog("DxDisplay");

}  // namespace

DxDisplay::DxDisplay(Callback* callback, OutputDuplicationFactory* factory, const char* deviceName,
                     unsigned adapter, unsigned output)
    : callback_(callback), factory_(factory), adapter_(adapter), output_(output) {
  // The result event's handle is served by the event manager of the constructing thread, so
  // processEvent and the callbacks run there, never on the worker.
  plat::EventManager::current().setHandler(result_.fd(), this);
  char name[64] = "Dx";
  // The thread is named "Dx" followed by the device name, limited to the 64-byte buffer.
  plat::strAppend(name, sizeof name, deviceName);
  thread_ = std::make_unique<plat::Thread>(name, static_cast<plat::ThreadRunner*>(this));
}

DxDisplay::~DxDisplay() {
  owner_.check("DxDisplay::~DxDisplay");
  stop_ = true;
  // The stop flag is set before request_, so a worker blocked in request_.wait wakes and sees it.
  // A worker already waiting for a frame sees it after at most frameTimeoutMs.
  request_.set();
  thread_.reset();
  if (eventManager()) eventManager()->removeHandler(this);
}

void DxDisplay::start(rfb::WritablePixelBuffer* pb) {
  owner_.check("DxDisplay::start");
  pb_ = pb;
  // Setting request_ before the thread starts makes its first loop fetch a frame at once.
  request_.set();
  thread_->start();
  // run() sets started_ on failure as well, so a failing worker returns here at once rather than
  // after the timeout.
  if (!started_.wait(startTimeoutMs))
    throw plat::Exception("Timed out waiting for DxDisplay thread to start");
  std::exception_ptr e;
  {
    plat::Lock l(lock_);
    // The failure is taken out under the lock, so it is thrown here and processEvent does not
    // report it a second time.
    e = std::exchange(exception_, nullptr);
  }
  if (e) std::rethrow_exception(e);
}

void DxDisplay::run(plat::Thread*) {
  std::exception_ptr failure;
  try {
    capture();
  } catch (plat::Exception&) {
    // Only plat::Exception values are stored, so processEvent's catch always matches what it
    // rethrows.
    failure = std::current_exception();
  } catch (std::exception& e) {
    // Out of memory and the like: a failed output as well, not the end of the agent.
    failure = std::make_exception_ptr(plat::Exception(e.what()));
  }
  if (failure) {
    plat::Lock l(lock_);
    exception_ = failure;
    result_.set();
  }
  // Set on every exit of the worker, including a stop or a failure before the first frame.
  started_.set();
}

void DxDisplay::capture() {
  // The worker attaches to the current input desktop before duplicating the output.
  os::InputDesktop desktop(true);
  vlog.debug("selecting desktop '%s'", desktop.getName());
  desktop.setThreadDesktop();
  DxUpdateMonitor monitor(pb_, factory_->duplicate(adapter_, output_));
  int64_t lastActivity = 0;
  bool first = true;
  while (!stop_) {
    // Blocks until the core asks for an update, a follow-up is due, or the destructor wakes it.
    request_.wait(-1);
    request_.reset();
    rfb::UpdateInfo update;
    bool got = false;
    // A frame timeout is not an error: the worker keeps trying until it gets a frame or is told to
    // stop.
    while (!stop_ && !(got = monitor.getUpdate(frameTimeoutMs, update))) {
    }
    // got can only be false when stop_ was set.
    if (!got) break;
    // After a window moved, frames keep coming for a while without being asked for, so that
    // the move is followed smoothly.
    int64_t now = plat::monotonicNow();
    if (monitor.foregroundMoved() || !update.copied.isEmpty()) lastActivity = now;
    // With followUpTicks at one second, a frame that comes 0.4 s after the last move or copy sets
    // request_ again, so the next frame is fetched without the core asking. At 1.2 s the worker
    // waits for the core again.
    if (now - lastActivity < followUpTicks) request_.set();
    {
      // Frames fetched before the main thread collects them merge in the tracker. The lock keeps
      // processEvent from reading it while it is being added to.
      plat::Lock l(lock_);
      if (!update.copied.isEmpty()) tracker_.addCopied(update.copied, update.copyDelta);
      if (!update.changed.isEmpty()) tracker_.addChanged(update.changed);
      result_.set();
    }
    // start() returns once the first frame is in the buffer.
    if (first) started_.set();
    first = false;
  }
}

void DxDisplay::processEvent(int) {
  // The event is reset before the lock is taken, so a frame added after this point sets it again
  // and is collected on the next event.
  result_.reset();
  std::exception_ptr e;
  rfb::UpdateInfo update;
  {
    plat::Lock l(lock_);
    e = std::exchange(exception_, nullptr);
    if (!e) {
      // Pending copies are flushed before reading, so copied, copyDelta and changed describe the
      // same merged update; clear() then starts an empty tracker.
      tracker_.flushPendingCopy();
      update.copied = tracker_.getCopied();
      update.copyDelta = tracker_.getCopyDelta();
      update.changed = tracker_.getChanged();
      tracker_.clear();
    }
  }
  if (!e) {
    callback_->displayUpdated(this, update);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const plat::Exception& failure) {
    callback_->displayFailed(this, failure);
  }
}

}  // namespace svr
