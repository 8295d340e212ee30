// The pointer's doings as the portable toolkit's elements hear of them.
#pragma once

namespace kdutil {

struct MouseEvent {
  enum Type {
    kPress = 0,        // left button down
    kRelease = 1,      // left button up
    kDoubleClick = 2,  // the second press of a double click
    kClick = 3,        // a release that no second press followed in time
    kMove = 4,
    kLeave = 5,        // the pointer left the window; no point
    kContextMenu = 6,  // asked for by the right button or the keyboard
  };

  int type = kPress;
  int x = 0, y = 0;              // client pixels of the window the event is for
  const void* source = nullptr;  // what reported it
};

class MouseCallback {
 public:
  virtual void mouseEvent(const MouseEvent& event) = 0;

 protected:
  virtual ~MouseCallback() = default;
};

}  // namespace kdutil
