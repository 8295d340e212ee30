#include <os/Cursor.h>
#include <os/linux/XDisplay.h>

#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace os {

namespace {

struct CursorImage {
  XFixesCursorImage* img;
  explicit CursorImage(const XDisplay& dpy) {
    // A connection the X server closed takes no more requests (XDisplay.h).
    if (dpy.lost()) throw plat::Exception("The X server closed the connection");
    int event, error, major = 6, minor = 0;
    // The server answers cursor requests only after the client has announced its version.
    if (!XFixesQueryExtension(dpy.get(), &event, &error) ||
        !XFixesQueryVersion(dpy.get(), &major, &minor) || major < 2)
      throw plat::Exception("The X server cannot show its cursor (XFIXES)");
    XErrorTrap trap(dpy);
    img = XFixesGetCursorImage(dpy.get());
    if (!img) throw XException("XFixesGetCursorImage", trap.sync());
  }
  ~CursorImage() { XFree(img); }
  CursorImage(const CursorImage&) = delete;
  CursorImage& operator=(const CursorImage&) = delete;
};

}  // namespace

CursorInfo getCursorInfo(const XDisplay& dpy) {
  CursorInfo info;
  if (dpy.lost()) return info;  // no cursor shows
  std::optional<CursorImage> image;
  try {
    image.emplace(dpy);
  } catch (XException&) {
    // A server can be without a cursor image for a moment (Xvfb right after a client that set
    // the root cursor went): no cursor shows.
    info.pos = getCursorPos(dpy);
    return info;
  }
  CursorImage& c = *image;
  info.handle = c.img->cursor_serial;
  info.pos = rfb::Point(c.img->x, c.img->y);
  for (int i = 0; i < c.img->width * c.img->height && !info.showing; i++)
    info.showing = (c.img->pixels[i] >> 24) != 0;
  return info;
}

rfb::Point getCursorPos(const XDisplay& dpy) {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  if (dpy.lost()) return rfb::Point(x, y);
  XQueryPointer(dpy.get(), dpy.root(), &root, &child, &x, &y, &wx, &wy, &mask);
  return rfb::Point(x, y);
}

plat::SharedPtr<rfb::Cursor> currentCursor(const XDisplay& dpy) {
  CursorImage c(dpy);
  XFixesCursorImage* img = c.img;
  rfb::Rect rect(-img->xhot, -img->yhot, img->width - img->xhot, img->height - img->yhot);
  auto* cursor = new rfb::CursorWithAlpha(rfb::PixelFormat::argb8888Native(), rect);
  plat::SharedPtr<rfb::Cursor> result(cursor);
  // Pixels arrive as one premultiplied ARGB value per unsigned long.
  uint32_t* out = reinterpret_cast<uint32_t*>(cursor->image.getData());
  for (int i = 0; i < img->width * img->height; i++)
    out[i] = static_cast<uint32_t>(img->pixels[i]);
  return result;
}

}  // namespace os
