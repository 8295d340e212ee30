/*
 * Queues keys and pointer events in order, folding a pointer move into a move already waiting at
 * the tail.
 */
#include <svr/InputBacklog.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace svr {

namespace am = agentmsg;

namespace {

// A relative movement added to another, kept within the wire's S32.
int addMovement(int a, int b) {
  // Summed in 64 bits so that, for example, INT_MAX + 1 clamps to INT_MAX instead of wrapping.
  const int64_t sum = int64_t{a} + b;
  return static_cast<int>(std::clamp<int64_t>(sum, INT_MIN, INT_MAX));
}

}  // namespace

void InputBacklog::key(const am::KeyEvent& ev) {
  events_.push_back({true, false, ev, {}});
}

void InputBacklog::pointer(const am::PointerEvent& ev) {
  // The comparison is with the previous pointer event, whether it was taken or is still waiting.
  const bool move = havePointer_ && ev.buttonMask == lastMask_ && ev.relative == lastRelative_;
  havePointer_ = true;
  lastMask_ = ev.buttonMask;
  lastRelative_ = ev.relative;
  // Folds only into a tail that is itself a move, so a key or a button change at the tail keeps
  // its place.
  if (move && !events_.empty() && events_.back().move) {
    am::PointerEvent& tail = events_.back().pointer;
    if (ev.relative) {
      tail.pos.x = addMovement(tail.pos.x, ev.pos.x);
      tail.pos.y = addMovement(tail.pos.y, ev.pos.y);
    } else {
      tail.pos = ev.pos;
    }
    return;
  }
  events_.push_back({false, move, {}, ev});
}

// Precondition: the backlog is not empty.
InputBacklog::Event InputBacklog::take() {
  const Event e = events_.front();
  events_.pop_front();
  return e;
}

void InputBacklog::dropKeys() {
  std::erase_if(events_, [](const Event& e) { return e.isKey; });
}

void InputBacklog::clear() {
  events_.clear();
  havePointer_ = false;
}

}  // namespace svr
