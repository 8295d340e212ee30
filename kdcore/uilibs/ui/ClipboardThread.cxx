/*
 * Implements the clipboard thread and its text handler. run owns the thread's event manager,
 * timers and listener, and the stop_, write_ and read_ events set from other threads wake it for
 * write passes (setClipboard) and read passes (getClipboard). Each pass sets busy_ under lock_ and
 * restores it in endPass, which signals passDone_, so addRemoveHandler on the owner's thread waits
 * while a pass walks the handler list. The text handler keeps its text and a refusal under its own
 * lock and sets its change event when a read claims the clipboard.
 */
#include <ui/ClipboardThread.h>

#include <ui/Clipboard.h>
#include <ui/ClipboardText.h>

#include <plat/LogSrc.h>
#include <rdr/PseudoRandomStream.h>

#include <algorithm>

namespace ui {

namespace {

plat::LogSrc tlog("ClipboardThread");
plat::LogSrc hlog("ClipboardTextHandler");

constexpr int kStopMs = 3000;
constexpr int kPassWaitMs = 3000;
constexpr int kMaxReadTries = 3;

}  // namespace

unsigned randomBelow(unsigned bound) {
  return rdr::randomBelow(bound, 42, false);
}

// --- content handlers ------------------------------------------------------------------------

ClipboardContentHandler::~ClipboardContentHandler() {
  // The text handler's own destructor has already left the list, so owner_ is null here for it.
  if (owner_) owner_->addRemoveHandler(this, false);
}

ClipboardTextHandler::~ClipboardTextHandler() {
  // Out of the list before the text goes: a pass may still be reading it.
  if (owner_) owner_->addRemoveHandler(this, false);
}

bool ClipboardTextHandler::readFromClipboard() {
  std::optional<std::string> text;
  try {
    Clipboard clipboard(*owner_->currentListener());
    text = clipboard.getText();
  } catch (ClipboardTooLong& e) {
    hlog.info("%s: not taken in", e.str());
    plat::Lock l(lock_);
    text_.reset();
    // A refusal clears the text but still claims the clipboard, so no later handler reads it and
    // the owner hears of it through the change event.
    refused_ = e.length;
    changed_.set();
    return true;
  }
  // No text: unclaimed, and the pass asks the next handler.
  if (!text) return false;
  crlfToLf(*text);
  plat::Lock l(lock_);
  text_ = std::move(text);
  refused_ = 0;
  changed_.set();
  return true;
}

void ClipboardTextHandler::writeToClipboard() {
  std::string text;
  {
    plat::Lock l(lock_);
    if (!text_) return;
    text = *text_;
  }
  // Selections carry "\n", whatever line ends the text came with.
  crlfToLf(text);
  Clipboard clipboard(*owner_->currentListener());
  clipboard.setText(std::move(text));
  hlog.debug("set clipboard text");
}

ClipboardTextHandler::Reading ClipboardTextHandler::take() {
  plat::Lock l(lock_);
  Reading r{text_, refused_};
  // Cleared so the owner hears of each refusal once; the text stays.
  refused_ = 0;
  return r;
}

void ClipboardTextHandler::setText(std::string text) {
  plat::Lock l(lock_);
  if (!text_ || *text_ != text) text_ = std::move(text);
  refused_ = 0;
  changed_.reset();
}

// --- the thread ------------------------------------------------------------------------------

void ClipboardThread::ImmediateCallback::clipboardChanged() {
  // randomBelow(10) is 0 ... 9, so the delay is 10 ... 19 ms; changes while it runs add nothing to
  // it.
  if (!paused_ && !delay_.isRunning()) delay_.start(10 + static_cast<int>(randomBelow(10)));
}

bool ClipboardThread::ImmediateCallback::timerFired(plat::Timer*) {
  // Unbound, the delay ends with no read.
  if (thread_) thread_->requestRead();
  return false;
}

ClipboardThread::ClipboardThread(ClipboardListener::Callback* owner, const char* displayName)
    : owner_(owner),
      displayName_(displayName ? displayName : ""),
      thread_("ClipboardThread", this) {}

ClipboardThread::~ClipboardThread() {
  stop();
  plat::Lock l(lock_);
  for (ClipboardContentHandler* h : handlers_)
    h->owner_ = nullptr;
  handlers_.clear();
  pendingWriter_ = nullptr;
}

bool ClipboardThread::stop() {
  if (stopped_) return true;
  stopped_ = true;
  stop_.set();
  // Never started: nothing to join, and a later run sees the set stop event at its first wait.
  if (thread_.state() == plat::Thread::State::Created) return true;
  if (thread_.terminate(kStopMs)) return true;
  tlog.error("The clipboard thread did not stop within %d ms", kStopMs);
  return false;
}

void ClipboardThread::addRemoveHandler(ClipboardContentHandler* handler, bool add) {
  plat::Lock l(lock_);
  // A handler is never taken out from under a pass: that could free it while it runs.
  while (busy_) {
    // passDone_ waits on lock_, releasing it, so the pass can take the lock to end.
    if (!passDone_.wait(kPassWaitMs)) tlog.info("Still waiting for a clipboard pass to end");
  }
  if (add) {
    handlers_.push_back(handler);
    handler->owner_ = this;
    return;
  }
  handlers_.remove(handler);
  handler->owner_ = nullptr;
  // A removed handler's pending write is dropped.
  if (pendingWriter_ == handler) pendingWriter_ = nullptr;
}

void ClipboardThread::requestWrite(ClipboardContentHandler* handler) {
  plat::Lock l(lock_);
  pendingWriter_ = handler;
  write_.set();
}

void ClipboardThread::run(plat::Thread*) {
  plat::EventManager events;
  plat::TimerManager timers;
  for (const plat::Event* e : {&stop_, &write_, &read_})
    events.setHandler(e->fd(), this);
  std::unique_ptr<ClipboardListener> listener;
  try {
    // Made on this thread, whose loop serves its connection; stop_ interrupts its reads, and
    // holding_ follows whether it serves text.
    listener = std::make_unique<ClipboardListener>(this, displayName_.c_str(), stop_, holding_);
  } catch (plat::Exception& e) {
    tlog.error("No clipboard: %s", plat::ExceptionText(e).c_str());
    // Without a listener the thread ends and no pass ever runs.
    return;
  }
  listener_ = listener.get();
  while (!quit_) {
    listener->dispatchQueued();
    const int timeout = timers.processTimers();
    if (quit_) break;
    events.getMessage(nullptr, timeout);
  }
  // The retry timer stops before the listener it would read through goes.
  retry_.stop();
  listener_ = nullptr;
  listener.reset();
}

void ClipboardThread::processEvent(int handle) {
  if (handle == stop_.fd()) {
    // Stays set: reads that would start later end at once.
    quit_ = true;
    retry_.stop();
  } else if (handle == write_.fd()) {
    write_.reset();
    setClipboard();
  } else if (handle == read_.fd()) {
    read_.reset();
    // After a stop, a pending read is dropped.
    if (!quit_) getClipboard();
  }
}

void ClipboardThread::clipboardChanged() {
  if (!quit_) owner_->clipboardChanged();
}

bool ClipboardThread::timerFired(plat::Timer*) {
  if (!quit_) getClipboard();
  return false;
}

void ClipboardThread::endPass(bool wasBusy) {
  {
    plat::Lock l(lock_);
    // Restores the flag as it was, so a pass begun inside another leaves busy_ set.
    busy_ = wasBusy;
  }
  passDone_.signal();
}

void ClipboardThread::getClipboard() {
  // Reset at each pass, so it stays set only when the latest pass found nothing.
  unclaimed_.reset();
  if (listener_->ownsClipboard()) {
    // The change was this thread's own write.
    failures_ = 0;
    return;
  }
  bool wasBusy;
  {
    plat::Lock l(lock_);
    wasBusy = busy_;
    busy_ = true;
  }
  try {
    bool claimed = false;
    // Walked outside lock_; busy_ keeps addRemoveHandler from changing the list meanwhile.
    for (ClipboardContentHandler* h : handlers_) {
      if (h->readFromClipboard()) {
        claimed = true;
        break;
      }
    }
    if (!claimed) unclaimed_.set();
  } catch (OpenClipboardFail& e) {
    endPass(wasBusy);
    tlog.debug("getClipboard: %s", plat::ExceptionText(e).c_str());
    // Two retries follow a first failure; the next pass that gets through starts the count anew.
    if (++failures_ < kMaxReadTries) retry_.start(150 + static_cast<int>(randomBelow(100)));
    return;
  } catch (plat::Exception& e) {
    endPass(wasBusy);
    // While stopping, an error is logged at debug level only.
    tlog.log(quit_ || stop_.isSet() ? plat::LogSrc::kDebug : plat::LogSrc::kError,
             "getClipboard: %s", plat::ExceptionText(e).c_str());
    return;
  }
  endPass(wasBusy);
  failures_ = 0;
}

void ClipboardThread::setClipboard() {
  bool wasBusy;
  ClipboardContentHandler* writer;
  {
    plat::Lock l(lock_);
    wasBusy = busy_;
    busy_ = true;
    writer = pendingWriter_;
    // Taken and cleared together, so each request is written at most once.
    pendingWriter_ = nullptr;
  }
  if (writer) {
    try {
      writer->writeToClipboard();
    } catch (plat::Exception& e) {
      // A failed write is logged and not retried.
      tlog.info("setClipboard: %s", plat::ExceptionText(e).c_str());
    }
  }
  endPass(wasBusy);
}

}  // namespace ui
