// Learns of every change of the session's clipboard and is the owner of what this process puts
// on it: the clipboard thread's window on the clipboard.
//
// On X11 the listener has a connection and a window of its own; XFixes tells it of every new
// owner of the CLIPBOARD selection (also of an owner that went away), and the window serves the
// text this process put on the clipboard (see ui/Clipboard.h). The connection is served by the
// event manager of the thread that made the listener.
//
// Made, used and destroyed on the clipboard thread.
#pragma once

#include <plat/Handle.h>

#include <atomic>
#include <memory>

namespace ui {

class ClipboardListener {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The clipboard has a new owner or new content; on the listener's thread.
    virtual void clipboardChanged() = 0;
  };

  // displayName null or empty: $DISPLAY. Setting interrupt ends the waits of a read at once.
  // holding is kept true while the clipboard holds text this listener serves, for any thread to
  // read. Throws plat::Exception when the display cannot be opened.
  ClipboardListener(Callback* callback, const char* displayName, const plat::Event& interrupt,
                    std::atomic<bool>& holding);
  ~ClipboardListener();
  ClipboardListener(const ClipboardListener&) = delete;
  ClipboardListener& operator=(const ClipboardListener&) = delete;

  // This listener's window owns the clipboard: asks the display.
  bool ownsClipboard();
  // Serves what arrived while a read waited; the thread calls it before each wait.
  void dispatchQueued();

  // The platform's side, for ui::Clipboard.
  class X11;
  X11& x11() { return *x11_; }

 private:
  std::unique_ptr<X11> x11_;
};

}  // namespace ui
