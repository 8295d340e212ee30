// Screen grabbing with MIT-SHM 1.2: the buffer's memfd is attached to the X server, which
// writes each grabbed band of rows straight into it.
#include <os/BitmapInfo.h>
#include <os/DibPixelBuffer.h>
#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>
#include <plat/linux/SharedMemFd.h>
#include <plat/time.h>
#include <rfb/Region.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace os {

namespace {

plat::LogSrc vlog("DcPixelBuffer");

}  // namespace

// Asks for version 1.2 or later, which has ShmAttachFd: 1.1 fails, 1.2 and 2.0 pass. A missing
// reply counts as no support.
bool hasShm(const XDisplay& dpy) {
  xcb_shm_query_version_reply_t* v =
      xcb_shm_query_version_reply(dpy.xcb(), xcb_shm_query_version(dpy.xcb()), nullptr);
  bool ok = v && (v->major_version > 1 || v->minor_version >= 2);
  free(v);
  return ok;
}

rfb::PixelFormat screenPixelFormat(const XDisplay& dpy, uint8_t* nativeBpp) {
  Display* d = dpy.get();
  Visual* visual = DefaultVisual(d, dpy.screen());
  int depth = DefaultDepth(d, dpy.screen());
  // The depth is the fallback when no pixmap format is listed for it; otherwise the matching
  // format's bits per pixel wins, which is often 32 for depth 24.
  int bpp = depth;
  int count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(d, &count)) {
    for (int i = 0; i < count; i++)
      if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
    XFree(formats);
  }
  if (nativeBpp) *nativeBpp = static_cast<uint8_t>(bpp);
  rfb::PixelFormat pf;
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    pf = BitmapInfo::fromMasks(bpp, static_cast<uint32_t>(visual->red_mask),
                               static_cast<uint32_t>(visual->green_mask),
                               static_cast<uint32_t>(visual->blue_mask))
             .pixelFormat();
  } else {
    // Visuals other than TrueColor and DirectColor get an 8-bit palette format, filled by
    // updatePalette.
    pf = BitmapInfo::fromMasks(8, 0, 0, 0).pixelFormat();
  }
  // 24-bit pixels are held as 32-bit ones.
  if (pf.bpp == 24) pf.bpp = 32;
  pf.depth = static_cast<uint8_t>(depth);
  // Byte order matters only for pixels wider than one byte.
  pf.bigEndian = pf.bpp > 8 && ImageByteOrder(d) == MSBFirst;
  return pf;
}

DcPixelBuffer::DcPixelBuffer(const XDisplay& dpy, unsigned long drawable)
    : dpy_(dpy), drawable_(drawable) {
  if (!hasShm(dpy)) throw plat::Exception("The X server cannot share memory (MIT-SHM 1.2)");
  sharedMemWanted_ = true;  // the X server writes into the shared section
  // The palette is filled only once a buffer exists (updatePalette).
  colourMap = &palette_;
}

DcPixelBuffer::~DcPixelBuffer() {
  detach();
}

void DcPixelBuffer::detach() {
  // segment_ 0 means nothing is attached, so calling detach again does nothing.
  if (!segment_) return;
  xcb_shm_detach(dpy_.xcb(), segment_);
  // Flushed so the detach reaches the server now, not with some later request.
  xcb_flush(dpy_.xcb());
  segment_ = 0;
}

void DcPixelBuffer::recreateDib() {
  // The old segment is detached before the base class replaces the memory behind it.
  detach();
  DibPixelBuffer::recreateDib();
  if (!hasDib()) return;
  // Attaching needs a descriptor, so the shared memory must be memfd-backed.
  auto* mem = dynamic_cast<plat::SharedMemFd*>(getSharedMem());
  if (!mem) throw plat::Exception("DcPixelBuffer: no shared section");
  int fd = dup(mem->fd());  // xcb closes the descriptor it sends
  if (fd < 0) throw plat::SystemException("dup", errno);
  xcb_connection_t* c = dpy_.xcb();
  uint32_t seg = xcb_generate_id(c);
  // The checked request waits for the server's answer, so a refused attach fails here rather than
  // on the first grab.
  if (xcb_generic_error_t* e = xcb_request_check(c, xcb_shm_attach_fd_checked(c, seg, fd, 0))) {
    int code = e->error_code;
    free(e);
    throw XException("ShmAttachFd", code);
  }
  // A dead connection reports no error either; nothing may be asked of it after that.
  if (dpy_.lost()) throw plat::Exception("ShmAttachFd failed: the X server closed the connection");
  // Recorded only after the attach succeeded, so detach never sends an id the server does not
  // know.
  segment_ = seg;
  updatePalette();
}

bool DcPixelBuffer::grabBand(int y1, int y2) const {
  xcb_connection_t* c = dpy_.xcb();
  // The band's byte offset in the segment. For rect.y1 = 100, y1 = 130, a stride of 1920 and 4
  // bytes per pixel, it is 30 × 1920 × 4 = 230400.
  uint32_t offset = static_cast<uint32_t>((y1 - rect.y1) * stride * pf.bytesPerPixel());
  xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
      c, static_cast<xcb_drawable_t>(drawable_), static_cast<int16_t>(rect.x1),
      static_cast<int16_t>(y1), static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(y2 - y1),
      ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, offset);
  xcb_generic_error_t* e = nullptr;
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, &e);
  // Only whether a reply came matters; its contents are not read.
  free(reply);
  if (reply) return true;
  // No reply and no error: the connection failed, and the band holds nothing of the screen.
  lastGrabError = e ? e->error_code : kGrabFailedUnidentified;
  lastGrabErrorTime = plat::monotonicNow();
  free(e);
  return false;
}

void DcPixelBuffer::grabRegion(const rfb::Region& region) const {
  if (!grabEnabled || !hasDib()) return;
  // Reset once per grab, so that a later band's success cannot hide an earlier failure.
  lastGrabError = 0;
  lastGrabErrorTime.reset();
  rfb::Region clipped = region.intersected(rfb::Region(rect));
  // Whole-width bands over the rows the region touches, each row once.
  std::vector<std::pair<int, int>> bands;
  for (const auto& box : clipped.boxes()) {
    // A box that starts at or above the current band's end extends that band. For boxes over rows
    // 10–20, 15–30 and 40–50, the bands are 10–30 and 40–50, each grabbed over the buffer's full
    // width.
    if (!bands.empty() && box.y1 <= bands.back().second) {
      bands.back().second = std::max<int>(bands.back().second, box.y2);
    } else {
      bands.emplace_back(box.y1, box.y2);
    }
  }
  // grabRegion is const, yet clearing failed bands writes to the buffer.
  auto* self = const_cast<DcPixelBuffer*>(this);
  for (auto [y1, y2] : bands) {
    if (!grabBand(y1, y2)) {
      // Only the parts of the region inside a failed band are cleared to 0. Rows of that band
      // outside the region keep their earlier contents.
      rfb::Region failed = clipped.intersected(rfb::Region(rfb::Rect(rect.x1, y1, rect.x2, y2)));
      for (const auto& box : failed.boxes())
        self->fillRect(rfb::Rect(box.x1, box.y1, box.x2, box.y2), 0);
    }
  }
}

void DcPixelBuffer::updatePalette() {
  // TrueColor buffers need no palette.
  if (!hasDib() || pf.trueColour) return;
  Display* d = dpy_.get();
  XColor colours[256];
  for (int i = 0; i < 256; i++)
    colours[i].pixel = static_cast<unsigned long>(i);
  // All 256 pixel values of the default colormap are read in one request.
  XQueryColors(d, DefaultColormap(d, dpy_.screen()), colours, 256);
  palette_ = rfb::ManagedColourMap(256);
  for (int i = 0; i < 256; i++)
    palette_.setColour(
        i, rfb::Colour(colours[i].red >> 8, colours[i].green >> 8, colours[i].blue >> 8));
}

DevicePixelBuffer::DevicePixelBuffer(const XDisplay& dpy, const char* deviceName,
                                     const rfb::Rect& monitorRect, bool sharedMem)
    : DcPixelBuffer(dpy, dpy.root()), deviceName_(displayDeviceName(dpy, deviceName)) {
  // The monitor's rectangle is taken in root-window coordinates, since grabs read from the root
  // window.
  rect = monitorRect;
  // Rows are packed, one pixel per column of the monitor.
  stride = rect.width();
  // The format must be set before recreateDib, which sizes the buffer from it.
  pf = screenPixelFormat(dpy, &nativeBpp);
  recreateDib();
  // An empty device name means the whole virtual screen is grabbed.
  vlog.debug("grabbing %s", *deviceName_.c_str() ? deviceName_.c_str() : "the virtual screen");
}

}  // namespace os
