#include <os/Cursor.h>
#include <os/linux/XDisplay.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace os {

plat::SharedPtr<rfb::Cursor> currentCursor(const XDisplay& dpy) {
  int event, error;
  if (!XFixesQueryExtension(dpy.get(), &event, &error))
    throw plat::Exception("The X server cannot show its cursor (XFIXES)");
  XFixesCursorImage* img = XFixesGetCursorImage(dpy.get());
  if (!img) throw plat::Exception("XFixesGetCursorImage failed");
  rfb::Rect rect(-img->xhot, -img->yhot, img->width - img->xhot, img->height - img->yhot);
  auto* cursor = new rfb::CursorWithAlpha(rfb::PixelFormat::argb8888Native(), rect);
  plat::SharedPtr<rfb::Cursor> result(cursor);
  // Pixels arrive as one premultiplied ARGB value per unsigned long.
  uint32_t* out = reinterpret_cast<uint32_t*>(cursor->image.getData());
  for (int i = 0; i < img->width * img->height; i++) out[i] = static_cast<uint32_t>(img->pixels[i]);
  XFree(img);
  return result;
}

}  // namespace os
