// Runs a protocol reader written as one member function per state against a non-blocking
// stream: a state reads with waiting readers and names the next state; the stream's would-block
// becomes a request to run the same state again later, and each completed state commits the
// stream's checkpoint, so a resumed machine never re-reads a finished field.

#pragma once

#include <rdr/InStream.h>

namespace rdr {

template <typename T, typename... Args>
class StateMachine {
 public:
  // Returns true when it completed (having set the next state, or null at the end of the unit);
  // false to stop without completing.
  using StateFn = bool (T::*)(InStream&, Args...);

  // Runs the current state once: true when it completed and its bytes are committed.
  bool processState(T* owner, InStream& in, Args... args) {
    PLAT_ASSERT(stateFn);
    try {
      if (!(owner->*stateFn)(in, args...)) return false;
    } catch (BlockException&) {
      return false;
    }
    in.setCheckpoint();
    return true;
  }

  // The driving loop: starts the unit at first when no state is pending, then runs states until
  // one cannot complete. True when the unit is complete, false to be called again when more
  // input is readable.
  bool run(T* owner, InStream& in, StateFn first, Args... args) {
    if (!stateFn) stateFn = first;
    while (stateFn) {
      if (!processState(owner, in, args...)) return stateFn == nullptr;
    }
    return true;
  }

  StateFn stateFn = nullptr;
};

}  // namespace rdr
