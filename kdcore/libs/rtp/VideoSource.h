// Where a video sender takes its frames: the RFB server connection of a protocol-6 viewer. The
// sender asks for one frame at a time and gets it through its callback once the desktop has
// something to show; it names regions the receiver lost so that they come again. Event-loop
// thread only.

#pragma once

#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>

namespace rfb {
class PixelBuffer;
class Region;
class TransPixelBuffer;
struct UpdateInfo;
}  // namespace rfb

namespace rtp {

class VideoSourceCallback {
 public:
  // The answer to VideoSource::requestFrame: the frame in the source's pixel format, the
  // native pixels it translates, and what changed since the frame before (valid during the
  // call only).
  virtual void frameGrabbed(rfb::TransPixelBuffer& clientView, const rfb::PixelBuffer& native,
                            const rfb::UpdateInfo& update) = 0;

 protected:
  ~VideoSourceCallback() = default;
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // The next frame goes to callback's frameGrabbed, once; one request at a time.
  virtual void requestFrame(VideoSourceCallback* callback) = 0;
  // Sends region again soon. serverWide: fetched anew for every viewer of the server;
  // noCopies: the next frame carries moved areas as changed pixels.
  virtual void addVideoRegion(VideoSourceCallback* callback, const rfb::Region& region,
                              bool serverWide, bool noCopies) = 0;
  virtual rfb::Rect getRect() = 0;
  // The format frames come in.
  virtual void setPixelFormat(const rfb::PixelFormat& pf) = 0;
  virtual rfb::PixelFormat getPixelFormat() = 0;
  // No more frames for callback; a waiting request is dropped.
  virtual void stopVideo(VideoSourceCallback* callback) = 0;
};

}  // namespace rtp
