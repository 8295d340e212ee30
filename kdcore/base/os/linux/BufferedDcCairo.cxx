/*
 * Double-buffered drawing onto a cairo context: BufferedDC gives callers an off-screen ARGB image
 * covering one rectangle of the target. The constructor can seed it with the target's current
 * pixels, and the destructor composites it back over that same rectangle. So everything drawn
 * through the buffer reaches the target in one step, when the object goes.
 */
#include <os/BufferedDC.h>
#include <os/DibPixelBuffer.h>

#include <plat/Exception.h>

#include <cairo.h>

namespace os {

BufferedDC::BufferedDC(cairo_t* target, const rfb::Rect& r, bool copyTarget)
    : target_(target), rect_(r) {
  // The surface is at least 1×1, so an empty rectangle still gets a usable context instead of a
  // zero-sized surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(r.width(), 1),
                                                        std::max(r.height(), 1));
  paint_ = cairo_create(surface);
  // The context holds its own reference to the surface, so dropping this one leaves the surface
  // alive until paint_ is destroyed.
  cairo_surface_destroy(surface);
  if (cairo_status(paint_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(paint_);
    throw plat::Exception("BufferedDC: no off-screen surface");
  }
  // Lets callers draw in the target's coordinates: for rect (10,20)-(110,70), the point (10,20)
  // lands on surface pixel (0,0) of the 100×50 image.
  cairo_translate(paint_, -r.x1, -r.y1);
  if (copyTarget) {
    cairo_surface_t* from = cairo_get_target(target);
    double ox = 0, oy = 0;
    // The device offset of the target's user origin, so that the target's pixels line up with the
    // user coordinates they have there.
    cairo_user_to_device(target, &ox, &oy);
    cairo_set_source_surface(paint_, from, -ox, -oy);
    cairo_rectangle(paint_, r.x1, r.y1, r.width(), r.height());
    cairo_fill(paint_);
  }
}

BufferedDC::~BufferedDC() {
  cairo_save(target_);
  // Puts the buffer's pixel (0,0) back at rect's top-left corner, the inverse of the translation
  // in the constructor.
  cairo_set_source_surface(target_, cairo_get_target(paint_), rect_.x1, rect_.y1);
  cairo_rectangle(target_, rect_.x1, rect_.y1, rect_.width(), rect_.height());
  cairo_fill(target_);
  cairo_restore(target_);
  cairo_destroy(paint_);
}

cairo_surface_t* DibPixelBuffer::createMask() const {
  // A one-bit mask of the buffer's size that lets every pixel through.
  cairo_surface_t* mask =
      cairo_image_surface_create(CAIRO_FORMAT_A1, std::max(width(), 1), std::max(height(), 1));
  cairo_t* cr = cairo_create(mask);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return mask;
}

}  // namespace os
