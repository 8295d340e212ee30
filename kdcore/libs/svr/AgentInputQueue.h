// The viewers' keys and pointer on their way to the desktop agent. The agent injects input far
// more slowly than viewers can send it, so only kMaxInFlight events are on the pipe at a time
// (the agent answers with "inputDone" as it handles them). Everything else the server sends the
// agent goes straight to the pipe and so never waits behind more than those few events.
//
// The queue is full while kMaxInFlight events are on the pipe. The viewers' input then waits at
// their own connections, which take turns as room comes (SServerRfb::inputRoom): one viewer's
// backlog keeps another's input behind no more than those few events, and a viewer that leaves
// takes its backlog with it. What is given while full (the keys and buttons a leaving viewer
// lets go) waits here in order, pointer motion coalescing (InputBacklog).
//
// Everything else overtakes waiting input but "stop": what waits reaches the agent before the
// desktop it went to stops.
//
// Without an agent nothing waits: input goes nowhere, as a write to an unconnected channel
// does. Main thread only.

#pragma once

#include <svr/AgentMsgs.h>
#include <svr/InputBacklog.h>

#include <cstdint>

namespace io {
class MsgIpc;
}  // namespace io

namespace plat {
class LogSrc;
}  // namespace plat

namespace svr {

class AgentInputQueue {
 public:
  static constexpr int kMaxInFlight = 32;

  // A failed write is logged on log ("keyEvent: %s", "pointerEvent: %s") and dropped.
  AgentInputQueue(io::MsgIpc& ipc, plat::LogSrc& log) : ipc_(ipc), log_(log) {}

  void key(const agentmsg::KeyEvent& ev);
  void pointer(const agentmsg::PointerEvent& ev);
  // The agent has handled count events ("inputDone"); more go. True when the queue stopped
  // being full.
  bool done(uint32_t count);
  // Everything waiting goes now, however much is in flight: for a message that must not
  // overtake it ("stop", after which the agent drops input).
  void flush();
  // The agent came or went: nothing is in flight any more and what waited is dropped. True
  // when the queue stopped being full.
  bool reset();

  bool full() const { return inFlight_ >= kMaxInFlight; }
  int queued() const { return queue_.size(); }
  int inFlight() const { return inFlight_; }

 private:
  void send(int maxInFlight = kMaxInFlight);

  io::MsgIpc& ipc_;
  plat::LogSrc& log_;
  InputBacklog queue_;
  int inFlight_ = 0;
};

}  // namespace svr
