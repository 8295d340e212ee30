// The two sides of the server's link to the desktop: SServer is what a desktop reports to (new
// pixel buffer, changes, cursor, clipboard, bell, failures, local input), SDesktop is what the
// server drives (start, stop, update requests, and the input it passes on).

#pragma once

#include <rfb/Connection.h>
#include <rfb/InputHandler.h>
#include <rfb/Rect.h>

#include <plat/Exception.h>

namespace rfb {
class ConnClose;
class Cursor;
class PixelBuffer;
class PixelFormat;
class Region;
struct UpdateInfo;
}  // namespace rfb

namespace svr {

class SServer {
 public:
  virtual ~SServer() = default;
  // Null only while the desktop is stopped.
  virtual void setPixelBuffer(const rfb::PixelBuffer* pb) = 0;
  virtual void setColourMapEntries(int first, int count) = 0;
  virtual void serverCutText(rfb::WireText text) = 0;
  virtual void bell() = 0;
  // Whether any viewer is waiting for an update.
  virtual bool wantsUpdate() = 0;
  virtual void desktopFailure(const plat::Exception& e) = 0;
  virtual void closeClients(const rfb::ConnClose& reason) = 0;
  // The pixels of the update are in place in the pixel buffer.
  virtual void updateChanged(const rfb::UpdateInfo& update) = 0;
  // Null: no cursor.
  virtual void setCursorImage(const rfb::Cursor* cursor) = 0;
  virtual void setCursorPos(rfb::Point pos) = 0;
  virtual void setDesktopName(const char* name) = 0;
  // The local user used mouse or keyboard.
  virtual void localInput() {}
  virtual void setBlankRegion(const rfb::Region& region) {}
  // The desktop that was full of input (SDesktop::inputFull) takes more again.
  virtual void inputRoom() {}
};

class SDesktop : public rfb::InputHandler {
 public:
  // Reports to server from now on; the pixel buffer is handed over before this returns.
  virtual void start(SServer* server) = 0;
  virtual void stop() = 0;
  // Asks for the next update.
  virtual void fbUpdateRequest() = 0;
  virtual rfb::Rect getRect() = 0;
  // True when the desktop has a format of its own for the viewers to start in.
  virtual bool getPixelFormat(rfb::PixelFormat& pf) { return false; }
  // Whether the pixel buffer shows what the desktop captured (or a notice it drew there); until
  // then the server sends no update, so that a viewer never takes blank memory for the screen.
  // The desktop hands the server its pixel buffer again once they are.
  virtual bool pixelsReady() { return true; }
  // Whether the desktop holds all the input it takes for now: the viewers' input then waits at
  // their connections until SServer::inputRoom.
  virtual bool inputFull() { return false; }
};

}  // namespace svr
