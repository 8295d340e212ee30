// Keys and pointer events waiting in order for the desktop to take them. Waiting pointer motion
// coalesces: an event with the same buttons (and the same relative flag) as the pointer event
// before it only moves the pointer, so when the waiting tail is such a move the newer one
// replaces it (a relative one adds its movement). A button change, and every key, is kept, so
// a backlog of moves alone never grows past one event.

#pragma once

#include <svr/AgentMsgs.h>

#include <deque>

namespace svr {

class InputBacklog {
 public:
  struct Event {
    bool isKey;
    // A pointer event that only moves the pointer: a later one may replace it.
    bool move;
    agentmsg::KeyEvent key;
    agentmsg::PointerEvent pointer;
  };

  void key(const agentmsg::KeyEvent& ev);
  void pointer(const agentmsg::PointerEvent& ev);
  Event take();
  // Drops every waiting key; the pointer events keep their order.
  void dropKeys();
  // Drops everything, and forgets the last pointer event.
  void clear();

  bool empty() const { return events_.empty(); }
  int size() const { return static_cast<int>(events_.size()); }

 private:
  std::deque<Event> events_;
  // The newest pointer event's buttons and kind, waiting or taken; none yet after a clear.
  bool havePointer_ = false;
  uint32_t lastMask_ = 0;
  bool lastRelative_ = false;
};

}  // namespace svr
