/*
 * Keeps a list of equal-sized images as GdkPixbufs: create sets the size and flags and empties the
 * list, addImage converts a pixel buffer with its mask into a straight-alpha RGBA pixbuf scaled to
 * that size and appends it, and destroy releases every pixbuf and leaves the list unusable until
 * create runs again.
 */
#include <ui/ImageList.h>

#include <plat/Exception.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cairo.h>
#include <cerrno>

namespace ui {

void ImageList::create(int width, int height, int initialCount, unsigned colourDepth, bool mask) {
  // Images of an earlier create are released first, so a throw below still leaves an empty list
  // with zero size.
  destroy();
  if (width <= 0 || height <= 0 || initialCount < 0)
    throw plat::SystemException("ImageList_Create", EINVAL);
  // The lowest bit is cleared before comparing; a depth that matches none of the known ones is
  // stored as 0, and the mask flag is kept apart.
  unsigned depth = colourDepth & 0xFE;
  bool known = depth == ILC_COLOR4 || depth == ILC_COLOR8 || depth == ILC_COLOR16 ||
               depth == ILC_COLOR24 || depth == ILC_COLOR32;
  width_ = width;
  height_ = height;
  flags_ = (known ? depth : 0) | (mask ? ILC_MASK : 0);
  images_.reserve(initialCount);
}

int ImageList::addImage(const os::DibPixelBuffer& image) {
  // A zero width means create has not run (or destroy has), so nothing is added.
  if (!width_ || image.getRect().isEmpty()) return -1;
  std::unique_ptr<os::DibPixelBuffer> straight;
  const bool alpha = image.getPf().hasAlpha();
  // A buffer with alpha is first converted by fromPixelBuffer, and its pixels are then read from
  // that copy.
  if (alpha) straight = os::DibPixelBuffer::fromPixelBuffer(image);
  const rfb::PixelBuffer& src = alpha ? *straight : image;
  cairo_surface_t* mask = image.createMask();
  const int w = src.width(), h = src.height();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!pixbuf) {
    cairo_surface_destroy(mask);
    return -1;
  }
  uint8_t* out = gdk_pixbuf_get_pixels(pixbuf);
  const int outStride = gdk_pixbuf_get_rowstride(pixbuf);
  const uint8_t* bits = cairo_image_surface_get_data(mask);
  const int maskStride = cairo_image_surface_get_stride(mask);
  const rfb::PixelFormat& pf = src.getPf();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      src.getImage(&v, rfb::Rect(x, y, x + 1, y + 1));
      rfb::Colour c = pf.rgbFromPixel(v, src.getColourMap());
      // Alpha is scaled to 0..255: with alphaMax 3 and an alpha field of 2 this gives 2 * 255 / 3
      // = 170.
      uint8_t a = alpha ? uint8_t(((v >> pf.alphaShift) & pf.alphaMax) * 255 / pf.alphaMax) : 255;
      // The mask's set bits let pixels through.
      if (!((bits[y * maskStride + x / 8] >> (x % 8)) & 1)) a = 0;
      uint8_t* p = out + y * outStride + x * 4;
      p[0] = uint8_t(c.r);
      p[1] = uint8_t(c.g);
      p[2] = uint8_t(c.b);
      p[3] = a;
    }
  }
  cairo_surface_destroy(mask);
  // An image of another size is scaled bilinearly to the list's size; if scaling fails the
  // unscaled pixbuf is already released and nothing is added.
  if (w != width_ || h != height_) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, width_, height_, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    if (!scaled) return -1;
    pixbuf = scaled;
  }
  images_.push_back(pixbuf);
  return count() - 1;
}

void ImageList::destroy() {
  for (GdkPixbuf* p : images_)
    g_object_unref(p);
  images_.clear();
  width_ = height_ = 0;
}

}  // namespace ui
