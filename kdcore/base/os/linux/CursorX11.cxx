#include <os/Cursor.h>
#include <os/linux/XDisplay.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace os {

plat::SharedPtr<rfb::Cursor> currentCursor(const XDisplay& dpy) {
  int event, error, major = 6, minor = 0;
  // The server answers cursor requests only after the client has announced its version.
  if (!XFixesQueryExtension(dpy.get(), &event, &error) ||
      !XFixesQueryVersion(dpy.get(), &major, &minor) || major < 2)
    throw plat::Exception("The X server cannot show its cursor (XFIXES)");
  XErrorTrap trap(dpy);
  XFixesCursorImage* img = XFixesGetCursorImage(dpy.get());
  if (!img) throw XException("XFixesGetCursorImage", trap.sync());
  rfb::Rect rect(-img->xhot, -img->yhot, img->width - img->xhot, img->height - img->yhot);
  auto* cursor = new rfb::CursorWithAlpha(rfb::PixelFormat::argb8888Native(), rect);
  plat::SharedPtr<rfb::Cursor> result(cursor);
  // Pixels arrive as one premultiplied ARGB value per unsigned long.
  uint32_t* out = reinterpret_cast<uint32_t*>(cursor->image.getData());
  for (int i = 0; i < img->width * img->height; i++)
    out[i] = static_cast<uint32_t>(img->pixels[i]);
  XFree(img);
  return result;
}

}  // namespace os
