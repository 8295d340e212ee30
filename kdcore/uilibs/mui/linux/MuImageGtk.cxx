#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>

#include <ui/NamedImage.h>

namespace mui {

namespace {

// Centred in the element's place; grey while the element is disabled or locked.
gboolean onDraw(GtkWidget* area, cairo_t* cr, void*) {
  auto* image = static_cast<MuImage*>(elementOf(area));
  if (!image || !image->imageName.c_str()) return FALSE;
  Size size = image->getImageSize();
  ui::NamedImagePtr picture =
      ui::getNamedImage(image->imageName.c_str(), rfb::Point(size.width, size.height));
  cairo_surface_t* surface = surfaceOf(*picture, !image->isActive());
  if (!surface) return FALSE;
  int x = (gtk_widget_get_allocated_width(area) - picture->width()) / 2;
  int y = (gtk_widget_get_allocated_height(area) - picture->height()) / 2;
  cairo_set_source_surface(cr, surface, x, y);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
  return FALSE;
}

}  // namespace

GtkWidget* MuImageGtk::create(MuElement* element) {
  if (!dynamic_cast<MuImage*>(element)) return nullptr;
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
  return area;
}

void MuImageGtk::update(MuElement* element, GtkWidget* widget) {
  // To a screen reader a picture with a description, not a surface to draw on; one without is
  // decoration, there but of no concern to the user.
  const char* description = element->label() ? element->label() : "";
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  atk_object_set_role(accessible, *description ? ATK_ROLE_IMAGE : ATK_ROLE_REDUNDANT_OBJECT);
  atk_object_set_name(accessible, description);
  gtk_widget_queue_draw(widget);
}

}  // namespace mui
