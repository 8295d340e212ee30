// The display's density and the desktop's message font, from GTK when it is open.
#include <ui/Fonts.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <cmath>

namespace ui {

int systemPpmm() {
  static const int ppmm = [] {
    double dpi = 96;
    if (haveGtk()) {
      double r = gdk_screen_get_resolution(gdk_screen_get_default());
      if (r > 0) dpi = r;
    }
    // LOGPIXELSX / 24, rounded half away from zero.
    return static_cast<int>(std::lround(dpi / 24));
  }();
  return ppmm;
}

// GTK's "gtk-font-name" ("Sans 10") at the screen's resolution.
plat::Font gtkMessageFont() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* desc = pango_font_description_from_string(name ? name : "Sans 10");
  g_free(name);
  plat::Font font;
  const char* family = pango_font_description_get_family(desc);
  font.family = family ? family : plat::Font::kDefaultFamily;
  double size = pango_font_description_get_size(desc) / double(PANGO_SCALE);
  if (!pango_font_description_get_size_is_absolute(desc)) size = size * systemPpmm() * 24 / 72;
  font.height = std::max(1, static_cast<int>(std::lround(size)));
  font.weight = pango_font_description_get_weight(desc);
  pango_font_description_free(desc);
  return font;
}

}  // namespace ui
