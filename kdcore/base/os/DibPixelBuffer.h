// Pixel buffers whose memory is laid out like a device-independent bitmap (top-down rows padded
// to 4 bytes), optionally in shared memory that another process maps, and the screen grabbers
// built on them.
#pragma once

#include <plat/SharedMem.h>
#include <plat/String.h>
#include <rfb/ColourMap.h>
#include <rfb/PixelBuffer.h>

#include <memory>
#include <optional>

struct _cairo_surface;

namespace os {

class DibPixelBuffer : public rfb::ConfigurablePixelBuffer {
 public:
  // No memory until both a non-empty rect and a format with non-zero bits per pixel are set.
  DibPixelBuffer();
  DibPixelBuffer(const rfb::PixelFormat& pf, const rfb::Rect& rect, const rfb::ColourMap* cm,
                 bool sharedMem);
  ~DibPixelBuffer() override;

  // Each change re-makes the memory (and the shared section, which the owner announces anew);
  // for a buffer at (0, 0) the overlapping pixels survive, new areas start black.
  void setPf(const rfb::PixelFormat& pf) override;
  void setSize(int width, int height) override;
  void setPfAndSize(const rfb::PixelFormat& pf, int width, int height);
  plat::SharedMem* getSharedMem() const override { return sharedMem_.get(); }

  bool hasDib() const { return data != nullptr; }

  // A copy with straight (not premultiplied) alpha, no colour map, no shared memory.
  static std::unique_ptr<DibPixelBuffer> fromPixelBuffer(const rfb::PixelBuffer& src);
  // A one-bit cairo mask of the buffer's size that lets every pixel through; the caller owns it
  // (cairo_surface_destroy).
  _cairo_surface* createMask() const;

 protected:
  virtual void recreateDib();

  bool sharedMemWanted_ = false;

 private:
  std::unique_ptr<plat::SharedMem> sharedMem_;
  std::unique_ptr<uint8_t[]> heap_;
  // The format and size the memory was made for.
  rfb::PixelFormat dibPf_;
  int dibWidth_ = 0, dibHeight_ = 0;
};

class XDisplay;

// Whether the X server can write into shared memory as DcPixelBuffer needs (MIT-SHM 1.2).
bool hasShm(const XDisplay& dpy);

// Refreshes regions of itself from an X drawable with MIT-SHM: the server writes the pixels
// straight into the buffer's shared memory. Rectangles are grabbed as whole-width bands, whose
// rows lie in place in the buffer. The buffer's format must be the screen's (screenPixelFormat).
class DcPixelBuffer : public DibPixelBuffer {
 public:
  // A grab that failed without an X error (above every X error code).
  static constexpr uint32_t kGrabFailedUnidentified = 1287;

  // The display must outlive the buffer; the buffer belongs to the thread that uses the display.
  DcPixelBuffer(const XDisplay& dpy, unsigned long drawable);
  ~DcPixelBuffer() override;

  // Bands that fail are filled black; lastGrabError then holds the X error of the last failed
  // band of this grab (0 when every band succeeded; kGrabFailedUnidentified when the connection
  // failed) and lastGrabErrorTime when it happened (empty when every band succeeded: the
  // monotonic clock may well read 0 at a failure).
  void grabRegion(const rfb::Region& region) const override;
  // Reads the colour map of an 8-bit screen into the buffer's palette.
  void updatePalette();

  mutable uint32_t lastGrabError = 0;
  mutable std::optional<int64_t> lastGrabErrorTime;
  bool captureLayered = false;  // X11 composes every window into the root: nothing to ask for
  uint8_t nativeBpp = 0;

 protected:
  void recreateDib() override;
  void setDrawable(unsigned long drawable) { drawable_ = drawable; }
  const XDisplay& dpy_;

 private:
  bool grabBand(int y1, int y2) const;
  void detach();

  unsigned long drawable_;
  uint32_t segment_ = 0;
  rfb::ManagedColourMap palette_;
};

// The whole virtual screen (no device name) or one monitor, grabbed from the root window.
class DevicePixelBuffer : public DcPixelBuffer {
 public:
  // deviceName is resolved as displayDeviceName does; rect is the monitor's or the virtual
  // screen's rectangle.
  DevicePixelBuffer(const XDisplay& dpy, const char* deviceName, const rfb::Rect& rect,
                    bool sharedMem);

  const char* deviceName() const { return deviceName_.c_str(); }

 private:
  plat::String deviceName_;
};

}  // namespace os
