#include <svr/AgentInputQueue.h>

#include <io/MsgIpc.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace svr {

namespace am = agentmsg;

namespace {

// A relative movement added to another, kept within the wire's S32.
int addMovement(int a, int b) {
  const int64_t sum = int64_t{a} + b;
  return static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

}  // namespace

void AgentInputQueue::key(const am::KeyEvent& ev) {
  push({true, false, ev, {}});
}

void AgentInputQueue::pointer(const am::PointerEvent& ev) {
  const bool move = havePointer_ && ev.buttonMask == lastMask_ && ev.relative == lastRelative_;
  havePointer_ = true;
  lastMask_ = ev.buttonMask;
  lastRelative_ = ev.relative;
  // The newest pointer event waits at the tail: a move there gives way to this one.
  if (move && !queue_.empty() && queue_.back().move) {
    am::PointerEvent& tail = queue_.back().pointer;
    if (ev.relative) {
      tail.pos.x = addMovement(tail.pos.x, ev.pos.x);
      tail.pos.y = addMovement(tail.pos.y, ev.pos.y);
    } else {
      tail.pos = ev.pos;
    }
    return;
  }
  push({false, move, {}, ev});
}

void AgentInputQueue::push(const Entry& entry) {
  if (!ipc_.connected()) return;
  queue_.push_back(entry);
  send();
  if (queued() >= kMaxQueued) full_ = true;
}

void AgentInputQueue::send(int maxInFlight) {
  while (!queue_.empty() && inFlight_ < maxInFlight) {
    const Entry e = queue_.front();
    queue_.pop_front();
    ++inFlight_;
    if (e.isKey)
      am::sendLogged(log_, "keyEvent", [&] { am::writeKeyEvent(ipc_, e.key); });
    else
      am::sendLogged(log_, "pointerEvent", [&] { am::writePointerEvent(ipc_, e.pointer); });
  }
}

bool AgentInputQueue::done(uint32_t count) {
  // The agent is not trusted to count right: it can free no more than was sent.
  inFlight_ -= static_cast<int>(std::min<uint32_t>(count, static_cast<uint32_t>(inFlight_)));
  send();
  return roomRegained();
}

bool AgentInputQueue::flush() {
  send(INT_MAX);
  return roomRegained();
}

bool AgentInputQueue::reset() {
  queue_.clear();
  inFlight_ = 0;
  havePointer_ = false;
  return roomRegained();
}

bool AgentInputQueue::roomRegained() {
  if (!full_ || queued() > kRoomAt) return false;
  full_ = false;
  return true;
}

}  // namespace svr
