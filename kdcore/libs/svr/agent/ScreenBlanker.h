// Blanking the local screen while a technician works in privacy mode. Two techniques: black
// windows over the desktop (ScreenBlankerWindows), usable only where the capture does not see
// them, and switching the physical monitors off (ScreenBlankerMonitor, DPMS on X11).
// ScreenBlanker picks one and answers the channel's questions about it.
//
// Whenever blanking stops being in force (switched off, the session no longer active, the last
// viewer gone, the blanker destroyed) every monitor is powered on again: a user must never be
// left in front of a dark screen.
//
// Main thread of the agent only; the windows and the monitor blanker run threads of their own.
#pragma once

#include <svr/AgentMsgReader.h>

#include <io/MsgIpc.h>
#include <os/MonitorBlanker.h>
#include <os/ScreenBlanker.h>

#include <plat/ConfigParameter.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace svr {

class SDisplay;

namespace params {
extern plat::BoolParameter useMonitorBlanking;
extern plat::IntParameter blankScreenScanTime;
extern plat::BoolParameter unblankOnDisconnect;
}  // namespace params

class ScreenBlankerWindows {
 public:
  // The display hears when blanking starts and stops; the windows go on its X display.
  explicit ScreenBlankerWindows(SDisplay& display);
  ~ScreenBlankerWindows();
  ScreenBlankerWindows(const ScreenBlankerWindows&) = delete;
  ScreenBlankerWindows& operator=(const ScreenBlankerWindows&) = delete;

  // desktopName null: the input desktop.
  void setEnabled(bool on, const char* desktopName);
  void clear();
  // The desktops that have a window, in the order they were made (null entries stay null).
  std::vector<const char*> desktops() const;

 private:
  struct Entry {
    plat::String name;
    std::unique_ptr<os::ScreenBlankerWindow> window;
  };
  void add(const char* name);

  SDisplay& display_;
  std::vector<Entry> windows_;
};

class ScreenBlankerMonitor : public AgentMsgReader, public plat::Timer::Callback {
 public:
  // The blanker is made at first need on the X display displayName (null: $DISPLAY); factory
  // (may be empty: the display's DPMS) gives it its monitors.
  ScreenBlankerMonitor(io::MsgIpc& channel, const char* displayName,
                       os::MonitorBlanker::SourceFactory factory = {});
  ~ScreenBlankerMonitor() override;

  void setBlank(bool enabled, bool active);
  // "blankingTest".
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  bool timerFired(plat::Timer* timer) override;
  void sendTestReply();

  void ipcDestroyed(io::MsgIpc&) override { channel_ = nullptr; }

  uint8_t testMode() const { return testMode_; }
  bool hasBlanker() const { return blanker_ != nullptr; }

 private:
  void update();

  io::MsgIpc* channel_;  // null once the channel is gone
  plat::String displayName_;
  os::MonitorBlanker::SourceFactory factory_;
  std::unique_ptr<os::MonitorBlanker> blanker_;
  plat::Timer timer_{this};
  uint8_t testMode_ = 0;
  bool enabled_ = false;
  bool active_ = false;
  bool unblankPending_ = false;
  // The blanker was last told to blank: its monitors may be dark.
  bool blanked_ = false;
};

class ScreenBlanker : public AgentMsgReader {
 public:
  // factory: see ScreenBlankerMonitor.
  ScreenBlanker(io::MsgIpc& channel, SDisplay& display,
                os::MonitorBlanker::SourceFactory factory = {});
  ~ScreenBlanker() override;

  // "requestScreenBlankerType".
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // Called whenever one of the three changes; desktopName null: none known.
  void setBlank(bool enabled, bool active, const char* desktopName);
  // Windows only where the capture leaves them out and monitor blanking is not asked for.
  static bool useWindowBlanking();

  const ScreenBlankerWindows& windows() const { return windows_; }
  const ScreenBlankerMonitor& monitor() const { return monitor_; }

 private:
  ScreenBlankerWindows windows_;
  ScreenBlankerMonitor monitor_;
};

}  // namespace svr
