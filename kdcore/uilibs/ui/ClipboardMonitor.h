// The clipboard of the desktop's session: new text on it is reported, and text given to it is
// put on it when it differs from the last text seen.
//
// On X11 the clipboard is the CLIPBOARD selection. A thread ("ClipboardThread") with its own
// connection learns of every new owner through XFixes and fetches the text as UTF8_STRING; text
// given to the monitor makes that thread the owner, serving the text until another client takes
// the selection. An X selection lives only as long as its owner, so the thread keeps running
// while it holds the clipboard, even when watching is switched off.
//
// Made, used and destroyed on one thread with an event manager; reports reach the callback on
// that thread.
#pragma once

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/String.h>
#include <plat/Threading.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ui {

class ClipboardMonitor : private plat::Kickee, private plat::ThreadRunner {
 public:
  // Longer texts are neither fetched nor served.
  static constexpr int kMaxLength = 8 << 20;

  class Callback {
   public:
    // The clipboard holds new text (UTF-8) from another client.
    virtual void clipboardChanged(int length, const char* text) = 0;

   protected:
    virtual ~Callback() = default;
  };

  // displayName null or empty: $DISPLAY.
  explicit ClipboardMonitor(Callback* callback, const char* displayName = nullptr);
  ~ClipboardMonitor() override;
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  // Starts (or stops) watching for new text.
  void enable(bool on);
  bool enabled() const { return enabled_; }
  // Puts the text on the clipboard unless it equals the last text seen or set.
  void setText(const char* text, int length);

 private:
  struct Shared {
    std::mutex mutex;
    bool watch = false;
    bool stop = false;
    std::optional<std::string> toSet;
    std::optional<std::string> changed;
    bool owning = false;
  };

  void kicked(plat::Kicker* kicker) override;
  void run(plat::Thread* thread) override;
  void ensureThread();
  void stopThread();

  Callback* callback_;
  plat::String displayName_;
  bool enabled_ = false;
  std::string lastText_;
  Shared shared_;
  plat::Event wake_;
  plat::Kicker kicker_{this};
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace ui
