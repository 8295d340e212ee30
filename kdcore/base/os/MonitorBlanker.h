// Keeps the physical monitors switched off from a thread of its own: the owner's requests
// travel as messages to the blanker thread, which owns the monitors, re-blanks them at an
// interval (monitors woken by local activity go dark again) and re-enumerates them 100 ms after
// the last of a burst of display changes. A power-on that was asked for completes even when the
// blanker is destroyed right after: a screen must never stay dark because its blanker went.
#pragma once

#include <os/PhysicalMonitor.h>

#include <plat/MsgQueue.h>
#include <plat/Threading.h>

#include <atomic>
#include <functional>
#include <memory>

namespace os {

class MonitorBlanker : public plat::ThreadRunner,
                       public PhysicalMonitors::Callback,
                       public plat::MsgTarget {
 public:
  // Makes the monitors' power source on the blanker thread; by default the DPMS of $DISPLAY.
  using SourceFactory = std::function<std::unique_ptr<MonitorPowerSource>()>;
  explicit MonitorBlanker(SourceFactory factory = {}, const char* displayName = nullptr);
  // Returns promptly also while many monitors are being switched: the thread sees stopping.
  ~MonitorBlanker() override;

  // Any of these returns at once. active false only cancels the repeated blanking.
  void blank(bool active, uint16_t intervalMs);
  void unblank();

  // Destruction cuts a run of blanking short, never one of powering on.
  bool stopRequested(PhysicalMonitors&) override { return stopping_.load() && !poweringOn_; }
  bool started() const { return started_.load(); }

 private:
  class Body;
  void run(plat::Thread* thread) override;
  void handleMsg(const plat::Msg& msg) override;
  void post(bool active, bool blankIt, uint16_t intervalMs);

  SourceFactory factory_;
  plat::String displayName_;
  std::shared_ptr<plat::MsgQueue> queue_;
  std::atomic<bool> started_{false}, stopping_{false};
  Body* body_ = nullptr;     // the blanker thread's state, while it runs
  bool poweringOn_ = false;  // blanker thread only
  plat::Thread thread_;
};

}  // namespace os
