// A capture core of the agent's display: produces the pixel buffer and finds what changed.
#pragma once

namespace svr {

class SDisplayCore {
 public:
  virtual ~SDisplayCore() = default;
  // The display's blanking flag changed.
  virtual void blankingChanged() {}
  // The server wants the next update.
  virtual void fbUpdateRequest() {}
  // A viewer's pointer event was injected.
  virtual void pointerMoved() {}
  virtual void inputDesktopChanged(bool inInputDesktop) {}
};

}  // namespace svr
