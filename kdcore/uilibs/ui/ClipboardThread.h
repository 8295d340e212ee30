// The thread that does all clipboard work of a process ("ClipboardThread"), so that no loop of
// the process waits for the clipboard.
//
// The thread owns a clipboard listener (ui/ClipboardListener.h), which tells it of every change
// of the clipboard; a change reaches the owner's callback, and a read pass then asks each content
// handler in turn to take the clipboard's content until one recognises it. On the owner's request
// a write pass puts a handler's content on the clipboard, with the listener's window as the
// clipboard's owner; the read pass that this provokes sees that owner and reads nothing, so text
// written here is never read back.
//
// The owner (on its own thread) makes the thread, registers its handlers and starts it; handlers
// run on the clipboard thread, outside the thread's lock, and the owner adds or removes a handler
// only between passes.
#pragma once

#include <ui/ClipboardListener.h>

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/String.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

namespace ui {

class ClipboardThread;

// One kind of clipboard content, read and written on the clipboard thread.
class ClipboardContentHandler {
 public:
  ClipboardContentHandler() = default;
  // Leaves its thread's list when it is still in it.
  virtual ~ClipboardContentHandler();
  ClipboardContentHandler(const ClipboardContentHandler&) = delete;
  ClipboardContentHandler& operator=(const ClipboardContentHandler&) = delete;

  virtual void writeToClipboard() = 0;
  // Takes the clipboard's content: true when it was of this handler's kind.
  virtual bool readFromClipboard() = 0;

 protected:
  friend class ClipboardThread;
  ClipboardThread* owner_ = nullptr;
};

// Clipboard text (UTF-8, "\n" line ends), shared between the clipboard thread, which reads it
// from the clipboard and writes it there, and the owner's thread, which sets it and is told of
// each text read through the change event (manual reset, registered by the owner).
class ClipboardTextHandler : public ClipboardContentHandler {
 public:
  // What the latest read found.
  struct Reading {
    std::optional<std::string> text;  // the current text
    int64_t refused = 0;              // a text too long to take in, not reported before
  };

  ClipboardTextHandler() = default;
  ~ClipboardTextHandler() override;

  void writeToClipboard() override;
  bool readFromClipboard() override;

  plat::Event& changeEvent() { return changed_; }
  // The current text and a refusal not taken before (which this clears).
  Reading take();
  // Makes the text current. Resets the change event: a text read before it is superseded and
  // must not be reported afterwards as if it were the clipboard's.
  void setText(std::string text);

 private:
  plat::Event changed_;
  plat::Mutex lock_;
  std::optional<std::string> text_;
  int64_t refused_ = 0;
};

class ClipboardThread : public plat::ThreadRunner,
                        public ClipboardListener::Callback,
                        public plat::Timer::Callback,
                        public plat::EventHandler {
 public:
  // The owner callback of choice: collapses the changes of 10 to 19 ms into one read pass.
  // Bound to its thread; its delay runs on the clipboard thread.
  class ImmediateCallback : public ClipboardListener::Callback, public plat::Timer::Callback {
   public:
    void bind(ClipboardThread* thread) { thread_ = thread; }
    // Any thread: while paused, changes start no read pass.
    void pause(bool paused) { paused_ = paused; }
    void clipboardChanged() override;
    bool timerFired(plat::Timer* timer) override;

   private:
    ClipboardThread* thread_ = nullptr;
    std::atomic<bool> paused_{false};
    plat::Timer delay_{this};
  };

  // Makes the thread, held until start(). owner: told of every change, on the clipboard thread.
  // displayName null or empty: $DISPLAY.
  explicit ClipboardThread(ClipboardListener::Callback* owner, const char* displayName = nullptr);
  // Stops the thread and detaches the handlers still registered.
  ~ClipboardThread() override;

  void start() { thread_.start(); }
  // Tells the thread to stop (a read that waits ends at once) and joins it for up to 3000 ms;
  // false when it has not ended by then. Only the first call acts.
  bool stop();

  // Owner's thread. Waits while a pass runs.
  void addRemoveHandler(ClipboardContentHandler* handler, bool add);
  // Owner's thread: the handler's content goes on the clipboard; a later request before the
  // pass replaces an earlier one.
  void requestWrite(ClipboardContentHandler* handler);
  // Set by a read pass that no handler claimed (the clipboard is empty or holds no text);
  // manual reset, for the owner to register and reset.
  plat::Event& unclaimedEvent() { return unclaimed_; }
  // Any thread: the clipboard holds text this thread serves (see ui/ClipboardMonitor.h).
  bool holdsClipboard() const { return holding_.load(); }

  // Clipboard thread.
  ClipboardListener* currentListener() const { return listener_; }
  void requestRead() { read_.set(); }
  void run(plat::Thread* thread) override;
  void processEvent(int handle) override;
  void clipboardChanged() override;
  bool timerFired(plat::Timer* timer) override;
  void getClipboard();
  void setClipboard();

 private:
  void endPass(bool wasBusy);

  plat::Event unclaimed_;
  ClipboardListener::Callback* owner_;
  plat::String displayName_;
  plat::Mutex lock_;
  std::list<ClipboardContentHandler*> handlers_;
  plat::Condition passDone_{lock_};
  bool busy_ = false;
  ClipboardContentHandler* pendingWriter_ = nullptr;
  ClipboardListener* listener_ = nullptr;
  std::atomic<bool> holding_{false};
  plat::Event stop_;
  plat::Event write_;
  plat::Event read_;
  plat::Timer retry_{this};
  int failures_ = 0;
  bool quit_ = false;
  bool stopped_ = false;
  plat::Thread thread_;
};

// A uniformly distributed number in [0, bound), different at each call.
unsigned randomBelow(unsigned bound);

}  // namespace ui
