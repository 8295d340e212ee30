// The server as the agent's display sees it: every SServer call becomes a message to the server
// process over the "Server" channel, and the server's messages become calls on the display.
// It shares the display's pixel buffer through shared memory, announcing a section only when
// the section really changed, and answers one pending update request with exactly one
// "fbUpdate" whose pixels are already in shared memory. The keys and pointer events it injects
// are answered with "inputDone", one for each turn of the loop that handled some, so that the
// server can send more. Main thread of the agent only.
//
// The server process may run with more rights than the agent and the agent with other rights
// than the server: what the server sends is checked like any outside input.

#pragma once

#include <svr/AgentMsgReader.h>
#include <svr/AgentMsgs.h>
#include <svr/SDesktop.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <plat/ConfigParameter.h>
#include <plat/TimerManager.h>
#include <rfb/PixelFormat.h>
#include <rfb/Region.h>

#include <cstdint>

namespace svr {

class SServerAgent : public SServer,
                     public io::IoAcceptor,
                     public io::MsgIpc::Callback,
                     public AgentMsgReader,
                     private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual void desktopStateChanged(SServerAgent* proxy, bool started) {}
    // The server process went away: the agent ends.
    virtual void serverDisconnected(SServerAgent* proxy) = 0;
    virtual ~Callback() = default;
  };

  SServerAgent(Callback* owner, SDesktop* desktop);
  ~SServerAgent() override;

  // The launch pipe after its preamble (see agentmsg::readLaunchPreamble).
  void accept(io::Io* io) override;

  // SServer
  void setPixelBuffer(const rfb::PixelBuffer* pb) override;
  void setColourMapEntries(int first, int count) override;
  void serverCutText(rfb::WireText text) override;
  void bell() override;
  bool wantsUpdate() override { return updatePending_; }
  void desktopFailure(const plat::Exception& e) override;
  void closeClients(const rfb::ConnClose& reason) override;
  void updateChanged(const rfb::UpdateInfo& update) override;
  void setCursorImage(const rfb::Cursor* cursor) override;
  void setCursorPos(rfb::Point pos) override;
  void setDesktopName(const char*) override {}
  void localInput() override;
  void setBlankRegion(const rfb::Region& region) override;

  io::MsgIpc& channel() { return ipc_; }

  void msgIpcClosed(io::MsgIpc& ipc) override;
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  bool timerFired(plat::Timer* timer) override;
  void stopDesktop(bool tellOwner);
  // One more input event handled: "inputDone" follows at the loop's next turn.
  void inputHandled();
  void applyParams(const std::vector<agentmsg::ParamEntry>& entries);

  Callback* owner_;
  SDesktop* desktop_;
  io::MsgIpc ipc_;
  const rfb::PixelBuffer* pb_ = nullptr;
  rfb::Rect rect_;
  rfb::PixelFormat pf_;
  int64_t serial_ = -1;
  bool started_ = false;
  bool updatePending_ = false;
  rfb::Region lastBlank_;
  uint32_t inputDone_ = 0;
  plat::Timer inputDoneTimer_{this};

  agentmsg::BlobReader blobReader_;
  agentmsg::SetParamsReader paramsReader_;
};

namespace params {
extern plat::BoolParameter agentDebugUpdates;
}  // namespace params

}  // namespace svr
