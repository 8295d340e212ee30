/*
 * Draws a shield icon with cairo into a square ARGB pixel buffer sized for the display's density,
 * draws it once, and hands it out as a raw bitmap or as a new GTK image. setShieldIcon puts that
 * image on a GTK button or takes it off, and can widen or narrow the button by 24 pixels to make
 * room.
 */
#include <ui/Fonts.h>
#include <ui/Shield.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <memory>

namespace ui {

namespace {

// The shield's outline in a 16 x 16 box.
void shieldPath(cairo_t* cr) {
  cairo_move_to(cr, 8, 1);
  cairo_curve_to(cr, 10.5, 2.5, 12.5, 3, 14.5, 3);
  cairo_curve_to(cr, 14.5, 9, 12.5, 12.5, 8, 15);
  cairo_curve_to(cr, 3.5, 12.5, 1.5, 9, 1.5, 3);
  cairo_curve_to(cr, 3.5, 3, 5.5, 2.5, 8, 1);
  cairo_close_path(cr);
}

std::unique_ptr<os::DibPixelBuffer> drawShield() {
  // The side is at least 8 pixels however small the rescaled 16 comes out.
  const int size = std::max(8, rescaleForPpmm(16));
  auto pb = std::make_unique<os::DibPixelBuffer>(rfb::PixelFormat::argb8888(),
                                                 rfb::Rect(0, 0, size, size), nullptr, false);
  int stride = 0;
  uint8_t* pixels = pb->getPixelsRW(pb->getRect(), &stride);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, size, size, stride * 4);
  cairo_t* cr = cairo_create(surface);
  // The buffer is first cleared to fully transparent, so the icon's corners outside the outline
  // stay see-through.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The path is drawn in 16 x 16 units, so a 32-pixel buffer scales by 2.
  cairo_scale(cr, size / 16.0, size / 16.0);
  // Quartered blue and gold, as elevation marks are drawn.
  shieldPath(cr);
  cairo_save(cr);
  // The clip limits the following fills to the shield's outline while keeping the outline as the
  // current path.
  cairo_clip_preserve(cr);
  cairo_set_source_rgb(cr, 0.12, 0.36, 0.80);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.96, 0.76, 0.15);
  cairo_rectangle(cr, 8, 0, 8, 8);
  cairo_rectangle(cr, 0, 8, 8, 8);
  cairo_fill(cr);
  // Restoring the saved state removes the clip again.
  cairo_restore(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.25);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Pending drawing is written into the pixel memory before the surface goes and the buffer is
  // returned.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return pb;
}

}  // namespace

const os::DibPixelBuffer* shieldIconBitmap() {
  // The icon is drawn on the first call only, and every caller then shares the same buffer for the
  // rest of the program.
  static std::unique_ptr<os::DibPixelBuffer> shield = drawShield();
  return shield.get();
}

GtkWidget* newShieldImage() {
  const os::DibPixelBuffer* shield = shieldIconBitmap();
  int stride = 0;
  const uint8_t* pixels = shield->getPixelsR(shield->getRect(), &stride);
  // The surface reads the shared bitmap's memory without copying it. That memory lasts as long as
  // the static buffer, so the image can keep using it.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels), CAIRO_FORMAT_ARGB32,
                                          shield->width(), shield->height(), stride * 4);
  GtkWidget* image = gtk_image_new_from_surface(surface);
  // The image keeps its own reference to the surface, so only this function's reference is
  // dropped.
  cairo_surface_destroy(surface);
  return image;
}

bool setShieldIcon(os::Hwnd button, bool show, bool adjust) {
  GtkWidget* widget = widgetOf(button);
  if (widget && GTK_IS_BUTTON(widget)) {
    // When show is false, a null image takes any existing shield off the button.
    GtkWidget* image = show ? newShieldImage() : nullptr;
    gtk_button_set_image(GTK_BUTTON(widget), image);
    gtk_button_set_always_show_image(GTK_BUTTON(widget), show);
  }
  if (adjust) {
    // Showing the shield adds 24 pixels of width, and hiding it removes them again.
    const int d = show ? 24 : -24;
    os::Hwnd parent = os::getParent(button);
    rfb::Rect r = os::getWindowRect(button);
    // The window rectangle is in screen coordinates, so subtracting the parent's client origin
    // gives the position moveWindow needs.
    rfb::Point origin = parent ? os::clientToScreen(parent, rfb::Point(0, 0)) : rfb::Point(0, 0);
    // x moves left by as much as the width grows, so the right edge stays put. For example, a
    // button at x=100 with width 80 becomes x=76, width 104 when the shield is shown.
    os::moveWindow(button, r.x1 - origin.x - d, r.y1 - origin.y, r.width() + d, r.height());
  }
  // The result is true even when the handle has no GTK button and only the resize was done.
  return true;
}

}  // namespace ui
