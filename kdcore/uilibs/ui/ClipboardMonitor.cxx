/*
 * Runs a ClipboardThread with one text handler for the owner's thread and passes its results on.
 * Impl ties the thread to its handler and to an ImmediateCallback that turns each change into a
 * delayed read. It also registers the thread's unclaimed event and the handler's change event with
 * the owner's event manager. processEvent resets those events and reports only the enabled Impl's
 * change event; a paused Impl kept in serving_ has its events reset and never reported.
 */
#include <ui/ClipboardMonitor.h>

#include <ui/ClipboardText.h>
#include <ui/ClipboardThread.h>

#include <plat/LogSrc.h>

#include <cstring>

namespace ui {

namespace {

plat::LogSrc vlog("Clipboard");

}  // namespace

// The clipboard thread with its one text handler, and the registrations of its events with the
// owner's event manager.
struct ClipboardMonitor::Impl {
  Impl(ClipboardMonitor* monitor, const char* displayName)
      : thread(&immediate, displayName), monitor(monitor) {
    thread.addRemoveHandler(&handler, true);
    immediate.bind(&thread);
    plat::EventManager& events = plat::EventManager::current();
    try {
      events.setHandler(thread.unclaimedEvent().fd(), monitor);
      events.setHandler(handler.changeEvent().fd(), monitor);
    } catch (...) {
      unregister();
      throw;
    }
    // Started last, so a failed registration throws with no thread running.
    thread.start();
  }

  ~Impl() {
    unregister();
    // The thread ends before the handler and the delay it calls go.
    thread.stop();
  }

  void unregister() {
    if (plat::EventManager* events = monitor->eventManager()) {
      events->setHandler(handler.changeEvent().fd(), nullptr);
      events->setHandler(thread.unclaimedEvent().fd(), nullptr);
    }
  }

  // Resets the event when it is one of this thread's.
  bool resetIfOwn(int handle) {
    for (plat::Event* e : {&thread.unclaimedEvent(), &handler.changeEvent()}) {
      if (e->fd() == handle) {
        e->reset();
        return true;
      }
    }
    return false;
  }

  ClipboardThread thread;
  ClipboardTextHandler handler;
  ClipboardThread::ImmediateCallback immediate;
  ClipboardMonitor* monitor;
};

ClipboardMonitor::ClipboardMonitor(Callback* callback, const char* displayName)
    : callback_(callback), displayName_(displayName ? displayName : "") {}

ClipboardMonitor::~ClipboardMonitor() {
  impl_.reset();
  serving_.reset();
}

void ClipboardMonitor::enable(bool on) {
  vlog.debug("%s", on ? "Enabling" : "Disabling");
  if (!on) {
    if (!impl_) return;
    if (impl_->thread.holdsClipboard()) {
      // Ending the thread would take the text it serves off the clipboard.
      impl_->immediate.pause(true);
      serving_ = std::move(impl_);
    } else {
      impl_.reset();
    }
    return;
  }
  // Re-enabling takes back the paused thread, and its changes start reads again.
  if (!impl_ && serving_) {
    serving_->immediate.pause(false);
    impl_ = std::move(serving_);
    return;
  }
  // Made before the swap, so a throw leaves impl_ as it was; a replaced Impl is destroyed as fresh
  // leaves scope, after the new thread has started.
  auto fresh = std::make_unique<Impl>(this, displayName_.c_str());
  impl_.swap(fresh);
}

void ClipboardMonitor::setText(const char* text, int length) {
  if (!impl_ || !text || length < 0) return;
  // Cut at the first NUL: text "ab\0c" with length 4 puts "ab" on the clipboard.
  const void* nul = memchr(text, 0, static_cast<size_t>(length));
  const size_t n =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(length);
  impl_->handler.setText(std::string(text, n));
  impl_->thread.requestWrite(&impl_->handler);
}

void ClipboardMonitor::processEvent(int handle) {
  const bool current = impl_ && impl_->resetIfOwn(handle);
  if (!current && serving_) serving_->resetIfOwn(handle);
  // The unclaimed event is only reset, so an empty or non-text clipboard reports nothing.
  if (!current || handle != impl_->handler.changeEvent().fd()) return;
  ClipboardTextHandler::Reading r = impl_->handler.take();
  // A refusal comes with no text, since the read that refused cleared it; take clears the refusal,
  // so it is reported once.
  if (r.text)
    callback_->clipboardChanged(static_cast<int>(r.text->size()), r.text->c_str());
  else if (r.refused)
    callback_->clipboardTooLong(r.refused, params::maxClipboardIpcLength.getValue());
}

}  // namespace ui
