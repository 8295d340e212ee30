/*
 * Throttles viewer input to the agent. key and pointer queue an event in the InputBacklog and then
 * drain it while fewer than kMaxInFlight events are on the pipe. The agent's done count frees room
 * and drains again. flush ignores the limit, and reset forgets everything when the agent comes or
 * goes.
 */
#include <svr/AgentInputQueue.h>

#include <io/MsgIpc.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace svr {

namespace am = agentmsg;

void AgentInputQueue::key(const am::KeyEvent& ev) {
  if (!ipc_.connected()) return;
  queue_.key(ev);
  send();
}

void AgentInputQueue::pointer(const am::PointerEvent& ev) {
  if (!ipc_.connected()) return;
  queue_.pointer(ev);
  send();
}

// Every event taken counts as in flight even when its write fails and is only logged.
void AgentInputQueue::send(int maxInFlight) {
  while (!queue_.empty() && inFlight_ < maxInFlight) {
    const InputBacklog::Event e = queue_.take();
    ++inFlight_;
    if (e.isKey)
      am::sendLogged(log_, "keyEvent", [&] { am::writeKeyEvent(ipc_, e.key); });
    else
      am::sendLogged(log_, "pointerEvent", [&] { am::writePointerEvent(ipc_, e.pointer); });
  }
}

// For example, with 32 in flight and the agent reporting 40, only 32 are freed. The count drops to
// 0, the queue was full and now is not, so the result is true.
bool AgentInputQueue::done(uint32_t count) {
  const bool wasFull = full();
  // The agent is not trusted to count right: it can free no more than was sent.
  inFlight_ -= static_cast<int>(std::min<uint32_t>(count, static_cast<uint32_t>(inFlight_)));
  send();
  return wasFull && !full();
}

void AgentInputQueue::flush() {
  send(INT_MAX);
}

bool AgentInputQueue::reset() {
  const bool wasFull = full();
  queue_.clear();
  inFlight_ = 0;
  return wasFull;
}

}  // namespace svr
