// Shows a picture as the background of a display's root window, where it stays without a client
// to paint it again: for tests and benchmarks that need a screen with real content. Xlib's
// macros clash with GoogleTest's identifiers: include this after GoogleTest.
#pragma once

#include <X11/Xlib.h>

#include <rfb/PixelBuffer.h>

#include <stdexcept>

namespace os::testing {

// The picture's size and rows come from the buffer itself, so that they cannot disagree with its
// memory. Its format must be 32 bits with red at bit 16 in the machine's byte order.
inline void showOnRoot(Display* dpy, const rfb::PixelBuffer& picture) {
  if (!picture.getPf().equal(rfb::PixelFormat::rgb888Native()))
    throw std::invalid_argument("showOnRoot: not a picture of 32-bit native RGB pixels");
  const int w = picture.width(), h = picture.height();
  int stride;
  const uint8_t* pixels = picture.getPixelsR(picture.getRect(), &stride);
  const Window root = DefaultRootWindow(dpy);
  XImage* img =
      XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
                   reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)), w, h, 32, stride * 4);
  const Pixmap pm = XCreatePixmap(dpy, root, w, h, 24);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, w, h);
  XFreeGC(dpy, gc);
  img->data = nullptr;  // the picture's
  XDestroyImage(img);
  XSetWindowBackgroundPixmap(dpy, root, pm);
  XFreePixmap(dpy, pm);
  XClearWindow(dpy, root);
  XSync(dpy, False);
}

}  // namespace os::testing
