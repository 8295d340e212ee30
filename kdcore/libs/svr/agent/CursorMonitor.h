// Watches the desktop's mouse cursor for a capture core and tells the server its image (or that
// there is none), its position clamped to the captured area, and that it moved by itself (local
// input). PollCursor adds a timer for the cores without frame events of their own. After a
// viewer's pointer event the core calls syncPosition, so that remote movement is not taken for
// local input. An image equal to the one sent last is not sent again: an animated cursor changes
// its identity with every frame, also between frames that look alike.
//
// Thread of the capture core that owns it.
#pragma once

#include <os/Cursor.h>

#include <plat/TimerManager.h>
#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>

#include <memory>

namespace os {
class XDisplay;
}

namespace rfb {
class Cursor;
}

namespace svr {

class SServer;

class CursorMonitor {
 public:
  // The display must outlive the monitor; area is the captured part of the virtual screen and pf
  // the framebuffer's format.
  CursorMonitor(SServer* server, const os::XDisplay& dpy, const rfb::Rect& area,
                const rfb::PixelFormat& pf);
  virtual ~CursorMonitor();
  CursorMonitor(const CursorMonitor&) = delete;
  CursorMonitor& operator=(const CursorMonitor&) = delete;

  // One check: a new image when it changed, local input when it moved, the new position.
  void poll();
  // Sends the image whatever it was, then the position if it changed; never local input.
  void refresh();
  // Takes the present position as the last one without reporting anything.
  void syncPosition();
  // Sends the image unless it is the one sent last (always with evenIfSame).
  void updateShape(bool evenIfSame = false);
  void reportPosition();

 protected:
  // The cursor's state now (the desktop's, in tests a stand-in's).
  virtual os::CursorInfo readCursor();
  virtual rfb::Point readPosition();

 private:
  SServer* server_;
  const os::XDisplay& dpy_;
  rfb::Rect area_;
  rfb::PixelFormat pf_;
  os::CursorInfo last_;
  rfb::Point reported_;
  // The image sent last (null for none), once one was sent.
  bool shapeSent_ = false;
  std::unique_ptr<rfb::Cursor> sentShape_;
};

class PollCursor : public CursorMonitor, private plat::Timer::Callback {
 public:
  // Polls every PollCursorTime ms (never when it is 0).
  PollCursor(SServer* server, const os::XDisplay& dpy, const rfb::Rect& area,
             const rfb::PixelFormat& pf);

 private:
  bool timerFired(plat::Timer* timer) override;
  plat::Timer timer_{this};
};

}  // namespace svr
