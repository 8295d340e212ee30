// A capture core of the agent's display: produces the pixel buffer and finds what changed. It
// knows its display only through what it is given at its start (Source) and what it reports
// (Callback).
#pragma once

#include <plat/SharedPtr.h>

#include <string>

namespace os {
class DibPixelBuffer;
class XDisplay;
}  // namespace os

namespace svr {

class SServer;

class SDisplayCore {
 public:
  // What a core reports to the display that made it, which outlives it. A core may call these
  // from inside its own callbacks.
  class Callback {
   public:
    // The core's pixel buffer, which the server reads from now on.
    virtual void setPixelBuffer(plat::SharedPtr<os::DibPixelBuffer> pb) = 0;
    // Nothing can be captured for now: the capture-failure screen goes into the pixel buffer.
    virtual void renderCaptureFailMsg() = 0;
    // A new core on the next turn of the loop (forceFallback: the polling one, for good).
    virtual void scheduleRestart(const char* reason, bool forceFallback = false) = 0;
    // The monitors may have changed; the owner hears of it when they did (force: in any case).
    virtual void announceMonitors(bool force) = 0;

   protected:
    ~Callback() = default;
  };

  // What a core captures and for whom, fixed for its life: a change makes a new core.
  struct Source {
    SServer* server;
    // The connection to grab through; it outlives the core and its pixel buffers.
    const os::XDisplay& display;
    // The X display's name (empty: $DISPLAY), for the connections a core opens of its own.
    std::string xDisplayName;
    // The monitor to capture; empty: the whole virtual screen.
    std::string monitor;
    // Pixel buffers in shared memory (for a server in another process).
    bool sharedMem;
    // The screen is blanked for privacy (ScreenBlanker).
    bool blanking;
  };

  virtual ~SDisplayCore() = default;
  virtual void blankingChanged(bool blanking) {}
  // The server wants the next update.
  virtual void fbUpdateRequest() {}
  // A viewer's pointer event was injected.
  virtual void pointerMoved() {}
  virtual void inputDesktopChanged(bool inInputDesktop) {}
};

}  // namespace svr
