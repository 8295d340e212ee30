// The viewers' keys and pointer on their way to the desktop agent. The agent injects input far
// more slowly than viewers can send it, so only kMaxInFlight events are on the pipe at a time
// (the agent answers with "inputDone" as it handles them) and the rest wait here. Everything
// else the server sends the agent goes straight to the pipe and so never waits behind more
// than those few events.
//
// Waiting pointer motion coalesces (InputBacklog). Above kMaxQueued waiting events the queue is
// full (the server then keeps further input back) until it has drained to kRoomAt.
//
// Everything else overtakes waiting input but "stop": the input of a viewer that leaves reaches
// the agent before the desktop it went to stops.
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
  static constexpr int kMaxQueued = 1024;
  static constexpr int kRoomAt = kMaxQueued / 2;

  // A failed write is logged on log ("keyEvent: %s", "pointerEvent: %s") and dropped.
  AgentInputQueue(io::MsgIpc& ipc, plat::LogSrc& log) : ipc_(ipc), log_(log) {}

  void key(const agentmsg::KeyEvent& ev);
  void pointer(const agentmsg::PointerEvent& ev);
  // The agent has handled count events ("inputDone"); more go. True when the queue stopped
  // being full.
  bool done(uint32_t count);
  // Everything waiting goes now, however much is in flight: for a message that must not
  // overtake it ("stop", after which the agent drops input). True when the queue stopped being
  // full.
  bool flush();
  // The agent came or went: nothing is in flight any more and what waited is dropped. True
  // when the queue stopped being full.
  bool reset();

  bool full() const { return full_; }
  int queued() const { return queue_.size(); }
  int inFlight() const { return inFlight_; }

 private:
  // The event just added to queue_ goes.
  void pushed();
  void send(int maxInFlight = kMaxInFlight);
  // Clears full at kRoomAt; true when it did.
  bool roomRegained();

  io::MsgIpc& ipc_;
  plat::LogSrc& log_;
  InputBacklog queue_;
  int inFlight_ = 0;
  bool full_ = false;
};

}  // namespace svr
