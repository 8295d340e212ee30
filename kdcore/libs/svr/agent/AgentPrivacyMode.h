// Privacy mode in the agent: the local screen blanked and the local keyboard and mouse blocked
// while the desktop is started, as far as a peer on the channel asks for them ("privacyMode").
// Nothing in the server process asks today, so both stay off unless a peer sends it.
// Main thread of the agent only.
#pragma once

#include <svr/AgentMsgReader.h>
#include <svr/agent/LocalInputBlocker.h>
#include <svr/agent/ScreenBlanker.h>

#include <io/MsgIpc.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace svr {

class SDisplay;

class AgentPrivacyMode : public AgentMsgReader, public plat::Timer::Callback {
 public:
  // factory: the monitors of the screen blanker (empty: the display's DPMS).
  AgentPrivacyMode(io::MsgIpc& channel, SDisplay& display,
                   os::MonitorBlanker::SourceFactory factory = {});
  ~AgentPrivacyMode() override;

  // The desktop was started (true) or stopped.
  void setActive(bool active);
  // The input desktop changed: its blocker belongs to the old one and goes now; the state is
  // applied again on the next turn of the loop.
  void setInputDesktop(const char* name);

  // "privacyMode"
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  bool timerFired(plat::Timer* timer) override;

  bool blockingInput() const { return blocker_ != nullptr; }

 private:
  void apply();

  io::MsgIpc& channel_;
  ScreenBlanker blanker_;
  std::unique_ptr<LocalInputBlocker> blocker_;
  plat::Timer reapply_{this};
  plat::String desktop_;
  bool active_ = false;
  bool blankScreen_ = false;
  bool disableInput_ = false;
};

}  // namespace svr
