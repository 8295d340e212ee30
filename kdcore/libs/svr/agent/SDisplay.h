// The desktop that the agent offers its server: the local X display, captured by an exchangeable
// core (the polling core here), with the viewer's keys, pointer and clipboard text passed to
// their injectors. It picks the monitor to show (DisplayDevice, or a viewer's choice), restarts
// the core when the display changes, draws the black capture-failure screen, announces the
// monitors and hides the on-screen keyboard.
//
// X11 has one desktop ("Default") that always has input, so the input-desktop switch runs once.
// The display's session ends when logind reports it inactive or when the X server closes the
// connection; either ends the agent. Main thread of the agent only.
#pragma once

#include <svr/SDesktop.h>
#include <svr/agent/OutputDuplication.h>
#include <svr/agent/SDisplayCallback.h>
#include <svr/agent/SDisplayCore.h>
#include <svr/agent/TrackOskWindow.h>

#include <os/Desktop.h>
#include <os/DibPixelBuffer.h>
#include <os/Keyboard.h>
#include <os/MonitorInfo.h>
#include <os/SessionMonitor.h>
#include <os/WakeDisplay.h>

#include <plat/ConfigParameter.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace svr {

class SDisplay : public SDesktop,
                 public SDisplayCore::Callback,
                 public os::DesktopSwitchCallback,
                 public os::SessionMonitorCallback,
                 public plat::ParameterChangedCallback,
                 public MonitorSelectCallback,
                 public TrackOskWindow::Callback,
                 private plat::Timer::Callback {
 public:
  // cutText receives the viewers' clipboard text. sharedMem: the cores' pixel buffers live in
  // shared memory (for a server in another process). displayName null or empty: $DISPLAY.
  SDisplay(SDisplayCallback* callback, rfb::InputHandler* cutText, bool sharedMem,
           const char* displayName = nullptr);
  ~SDisplay() override;

  // SDesktop.
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(rfb::Point pos, int buttonMask, bool relative) override;
  void clientCutText(rfb::WireText text) override;
  void start(SServer* server) override;
  void stop() override;
  void fbUpdateRequest() override;
  rfb::Rect getRect() override;
  bool getPixelFormat(rfb::PixelFormat& pf) override;

  void desktopSwitched() override;
  // The session went away (connected false) or its X connection was lost.
  void sessionSwitch(bool connected);
  void sessionConnectedChanged(bool connected) override { sessionSwitch(connected); }
  void monitorSelected(const char* name) override;
  void oskRegionChanged(const rfb::Region& region) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  void setBlanking(bool blanking);
  bool blanking() const { return blanking_; }
  void setMirrorAllowed(bool allowed) { mirrorAllowed_ = allowed; }
  // The text of the capture-failure screen; null: none.
  void setCaptureFailMsg(const char* text);
  const char* captureFailMsg() const { return captureFailMsg_.c_str(); }

  // SDisplayCore::Callback.
  void setPixelBuffer(plat::SharedPtr<os::DibPixelBuffer> pb) override;
  void renderCaptureFailMsg() override;
  // restartCore on the next turn of the loop (from inside a core's own callbacks).
  void scheduleRestart(const char* reason, bool forceFallback = false) override;
  void announceMonitors(bool force) override;

  void restartCore(const char* reason, bool forceFallback);
  // What a core made now would capture.
  SDisplayCore::Source coreSource() const;
  // The validated DisplayDevice, else the viewer's choice; empty: the whole virtual screen.
  const char* displayName() const;
  const char* validatedDisplayDevice() const { return displayDevice_.c_str(); }
  SServer* server() const { return server_; }
  bool sharedMem() const { return sharedMem_; }
  const char* xDisplayName() const { return xDisplayName_.c_str(); }
  SDisplayCore* core() const { return core_.get(); }
  // The outputs the event-driven core duplicates: XDamage on this display unless replaced (by
  // tests) before the core is made.
  OutputDuplicationFactory& duplicationFactory();
  void setDuplicationFactory(std::unique_ptr<OutputDuplicationFactory> factory) {
    duplication_ = std::move(factory);
  }

 private:
  struct XLink;

  bool timerFired(plat::Timer* timer) override;
  // The X server closed the input connection.
  void xConnectionLost();
  void createCore(bool forceFallback);
  void startCore(bool rethrow, bool forceFallback);
  void stopCore();
  void createOskTracker();
  void validateDisplayDevice();

  plat::String xDisplayName_;
  SDisplayCallback* callback_;
  rfb::InputHandler* cutText_;
  bool sharedMem_;
  SServer* server_ = nullptr;
  // The X connections: the pixel buffers grab through one of them, so they outlive them.
  std::unique_ptr<XLink> x_;
  std::unique_ptr<os::Desktop> currentDesktop_;
  plat::SharedPtr<os::DibPixelBuffer> pb_;
  std::unique_ptr<SDisplayCore> core_;
  plat::String displayDevice_;
  plat::String captureFailMsg_;
  plat::String monitorChoice_;
  os::DesktopSwitchMonitor desktopSwitch_{this};
  std::unique_ptr<os::SessionMonitor> sessionMonitor_;
  // Input: the keyboard while started.
  int pointerMask_ = 0;
  std::unique_ptr<os::Keyboard> keyboardDevice_;
  std::unique_ptr<SKeyboard> keyboard_;
  std::unique_ptr<os::KeepSystemAwake> displayRequired_;
  bool mirrorAllowed_ = false;
  bool blanking_ = false;
  bool inInputDesktop_ = false;
  bool captureBrokenReported_ = false;
  plat::String restartReason_;
  bool restartForced_ = false;
  std::unique_ptr<OutputDuplicationFactory> duplication_;
  plat::Timer redrawTimer_{this};
  plat::Timer restartTimer_{this};
  std::unique_ptr<os::WakeDisplay> wakeDisplay_;
  os::MonitorDescList lastMonitors_;
  std::unique_ptr<TrackOskWindow> osk_;
};

}  // namespace svr
