// Clipboard text in and out for the main thread: every new text on the session's clipboard is
// reported to the owner, and text given to the monitor is put on the clipboard. The work runs on
// a clipboard thread (ui/ClipboardThread.h) with one text handler, whose results reach the owner
// through the main thread's event manager; text the monitor puts on the clipboard is not
// reported back.
//
// On X11 a selection lives only as long as its owner serves it, so switching the monitor off
// while the clipboard holds text it put there keeps the thread serving that text (reporting
// nothing) until the monitor is switched on again, which takes the same thread back, or
// destroyed.
//
// Made, used and destroyed on one thread with an event manager; reports reach the callback on
// that thread.
#pragma once

#include <plat/EventManager.h>
#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace ui {

class ClipboardMonitor : public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The clipboard holds new text: UTF-8 with "\n" line ends, followed by a NUL.
    virtual void clipboardChanged(int length, const char* text) = 0;
    // The clipboard holds text longer than "_MaxClipboardIpcLength", which was not taken in
    // (length: its length, or a lower bound). The owner tells the user: nothing reaches the
    // other side.
    virtual void clipboardTooLong(int64_t length, int limit) = 0;
  };

  // Disabled. displayName null or empty: $DISPLAY.
  explicit ClipboardMonitor(Callback* callback, const char* displayName = nullptr);
  ~ClipboardMonitor() override;
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  // True starts a new clipboard thread (replacing a running one); false stops it. Throws
  // plat::SystemException when the thread cannot be made, leaving the monitor as it was.
  void enable(bool on);
  bool enabled() const { return impl_ != nullptr; }
  // Puts the text (its first length bytes, up to a NUL) on the clipboard, also when it is the
  // text seen last; does nothing while disabled.
  void setText(const char* text, int length);

  void processEvent(int handle) override;

 private:
  struct Impl;

  Callback* callback_;
  plat::String displayName_;
  std::unique_ptr<Impl> impl_;
  // The thread of a disabled monitor that still serves the clipboard's text.
  std::unique_ptr<Impl> serving_;
};

}  // namespace ui
