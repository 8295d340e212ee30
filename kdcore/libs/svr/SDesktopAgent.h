// The desktop the RFB server drives in the server process. It captures nothing: it forwards the
// server's input and update requests to the desktop agent over the "Agent" channel and turns
// the agent's messages back into calls on the server. It owns the pixel buffer the server
// encodes from, over the agent's shared memory, and keeps it meaningful without an agent: before
// the first one connects, and from 3000 ms after one is lost, it shows "Cannot currently show
// the desktop". It also mirrors the "Agent" parameter group into the agent.
//
// The buffer of an agent holds the screen only once the agent has announced it ("setPixelBuffer",
// which the agent sends after its first capture): from "initRectAndPf" and from each "start" to
// a connected agent until then, pixelsReady() is false and the server sends no update.
//
// One object outlives any number of agent processes; the launcher (AgentMgr) hands it each
// verified pipe. Main thread only. Everything the agent sends is checked: faulty input closes
// the channel, which counts as losing the agent.
//
// What waits for a slow agent is bounded: while more than kMaxUnsentToAgent bytes are still
// unsent, a viewer's clipboard text waits, and a newer one replaces it. The viewers' keys and
// pointer wait in an AgentInputQueue, which keeps only a few events on the pipe, so that
// "start", update requests and clipboard text reach the agent ahead of a backlog of input;
// "stop" alone follows the backlog.

#pragma once

#include <svr/AgentInputQueue.h>
#include <svr/AgentMsgReader.h>
#include <svr/AgentMsgs.h>
#include <svr/AgentPixelBuffer.h>
#include <svr/SDesktop.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <plat/ConfigParameter.h>
#include <plat/TimerManager.h>
#include <rfb/BlankablePixelBuffer.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Configuration;
}  // namespace plat

namespace svr {

class AgentMgr;

class SDesktopAgent : public SDesktop,
                      public io::IoAcceptor,
                      public io::MsgIpc::Callback,
                      public AgentMsgReader,
                      public plat::Timer::Callback,
                      public plat::ParameterChangedCallback {
 public:
  static constexpr int kCaptureFailDelayMs = 3000;
  static constexpr int kNoPixelBufferMs = 1000;
  static constexpr int kMaxUnsentToAgent = 1 << 20;

  // Gives itself to the manager as its desktop (mgr may be null in tests).
  explicit SDesktopAgent(AgentMgr* mgr);
  ~SDesktopAgent() override;

  // SDesktop
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(rfb::Point pos, int buttonMask, bool relative) override;
  void clientCutText(rfb::WireText text) override;
  void start(SServer* server) override;
  void stop() override;
  void fbUpdateRequest() override;
  rfb::Rect getRect() override;
  bool pixelsReady() override { return pixelsReady_; }
  bool inputFull() override { return input_.full(); }

  // A verified pipe from the launcher's version check.
  void accept(io::Io* io) override;
  // Closes the pipe without the agent-lost steps (the launcher stops the agent).
  void disconnectAgent();
  // The parameters mirrored into every agent (and every change of them).
  void setParamGroup(plat::Configuration* group);
  void setAllParams();
  void setParam(const char* name, const char* value, int priority);

  io::MsgIpc& channel() { return ipc_; }
  const AgentInputQueue& input() const { return input_; }
  // What the server encodes from.
  const rfb::PixelBuffer* pixelBuffer() const { return view_.get(); }
  const rfb::Region& blankRegion() const { return blank_; }

  // io::MsgIpc::Callback / Reader
  void msgIpcClosed(io::MsgIpc& ipc) override;
  void msgIpcWritable(io::MsgIpc& ipc) override;
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  bool timerFired(plat::Timer* timer) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

 private:
  void replaceBuffer(std::unique_ptr<AgentPixelBuffer> pb);
  void renderCaptureFailMsg();
  void readSetPixelBuffer(rdr::InStream& body);
  void requestUpdateIfWanted();
  void sendCutText(rfb::WireText text);
  void detachLog();
  // Drops the input of an agent that came or went.
  void resetInput();

  AgentMgr* mgr_;
  SServer* server_ = nullptr;
  io::MsgIpc ipc_;
  AgentInputQueue input_;
  std::unique_ptr<AgentPixelBuffer> pb_;
  std::unique_ptr<rfb::BlankablePixelBuffer> view_;
  plat::Timer noPixelBufferTimer_{this};
  plat::Timer captureFailTimer_{this};
  plat::Configuration* params_ = nullptr;
  std::vector<std::unique_ptr<plat::ConfigParameter::CallbackHolder>> paramCallbacks_;
  rfb::Region blank_;
  bool pixelsReady_ = true;
  // The latest clipboard text that waits for the pipe to drain.
  std::optional<std::string> waitingCutText_;

  agentmsg::UpdateInfoReader updateReader_;
  agentmsg::CursorImageReader cursorReader_;
  agentmsg::BlobReader blobReader_;
  agentmsg::RegionReader regionReader_;
};

}  // namespace svr
