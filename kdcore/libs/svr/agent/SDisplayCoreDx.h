// The event-driven capture core: one DxDisplay (a worker thread with its output's duplication)
// per output of the chosen monitor, or of every monitor, all writing into one pixel buffer that
// covers them. Updates go to the server as the workers deliver them, without the update
// scheduler.
//
// It owns the failure policy of event-driven capture: a failed output drops every display and
// they are made anew every 1000 ms; the eleventh error since pixel data was last seen good, or a
// buffer whose pixels stay blank (PixelDataCheck), makes the display fall back to polling for
// good (captureBroken).
//
// The buffer goes to the server only once it holds the outputs' first frames (or the capture-
// failure notice when they could not be had), never as the black memory it starts as.
//
// Main thread of the agent only; the workers reach it through their result events.
#pragma once

#include <svr/agent/CursorMonitor.h>
#include <svr/agent/DxDisplay.h>
#include <svr/agent/PixelDataCheck.h>
#include <svr/agent/SDisplayCore.h>

#include <os/DibPixelBuffer.h>
#include <os/DisplayChange.h>

#include <plat/SharedPtr.h>
#include <plat/TimerManager.h>

#include <memory>
#include <vector>

namespace svr {

class OutputDuplicationFactory;
class SServer;

class SDisplayCoreDx : public SDisplayCore,
                       public DxDisplay::Callback,
                       public PixelDataCheck::Callback,
                       public os::DisplayChange::Callback,
                       private plat::Timer::Callback {
 public:
  static constexpr int retryMs = 1000;
  static constexpr int maxErrors = 10;

  // The outputs come from factory, which outlives the core.
  SDisplayCoreDx(const Source& source, SDisplayCore::Callback& callback,
                 OutputDuplicationFactory& factory, bool inInputDesktop);
  ~SDisplayCoreDx() override;

  void fbUpdateRequest() override;
  void pointerMoved() override;
  void inputDesktopChanged(bool inInputDesktop) override;

  void displayUpdated(DxDisplay* display, const rfb::UpdateInfo& update) override;
  void displayFailed(DxDisplay* display, const plat::Exception& e) override;
  void pixelDataCheckResult(PixelDataCheck* check, bool ok) override;
  void displayChanged() override;

  size_t displayCount() const { return displays_.size(); }
  int errorCount() const { return errorCount_; }

 private:
  bool timerFired(plat::Timer* timer) override;  // the retry timer
  bool createDisplays();
  // Appends a display per attached output (only the named one when a name is given); the
  // bounding rectangle of their places.
  rfb::Rect enumerateOutputs(const char* name);
  // A new buffer (unless one of this rectangle exists), not yet handed to the display.
  void setupPixelBuffer(const rfb::Rect& rect);
  // Hands the buffer to the display, once.
  void announcePixelBuffer();
  void destroyDisplays();
  // One more error: retry, or give up on this core after too many.
  void countError();

  const Source source_;
  SDisplayCore::Callback& callback_;
  SServer* server_;
  OutputDuplicationFactory& factory_;
  std::unique_ptr<PollCursor> cursor_;
  plat::SharedPtr<os::DibPixelBuffer> pb_;
  bool announced_ = false;
  std::vector<std::unique_ptr<DxDisplay>> displays_;
  std::unique_ptr<PixelDataCheck> check_;
  plat::Timer retryTimer_{this};
  int errorCount_ = 0;
  std::unique_ptr<os::DisplayChange> displayChange_;
};

}  // namespace svr
