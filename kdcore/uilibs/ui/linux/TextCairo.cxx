/*
 * Each call builds a fresh Pango layout from a font description in one shared context, then reads
 * its pixel size or renders it, and releases it; no layout is kept between calls. Measuring and
 * drawing lay the text out through the same helper and context, so a width from textWidth matches
 * what drawText puts on the surface.
 */
#include <ui/linux/TextCairo.h>

#include <pango/pangocairo.h>

namespace ui {

namespace {

// Built on the first call and never freed. C++ static initialisation runs the lambda once, even
// across threads. The context keeps its own copy of the font options, so the options object can be
// destroyed straight away.
PangoContext* context() {
  static PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(c, 96);
    return c;
  }();
  return ctx;
}

PangoLayout* layoutOf(const plat::Font& font, const char* text, size_t len) {
  PangoLayout* layout = pango_layout_new(context());
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(
      desc, font.family.empty() ? plat::Font::kDefaultFamily : font.family.c_str());
  // An absolute size is in device units, so font.height is taken as pixels and is not scaled by
  // the 96 dpi resolution; a height of 16 becomes 16 * 1024 = 16384 Pango units.
  pango_font_description_set_absolute_size(desc, double(font.height) * PANGO_SCALE);
  // font.weight is passed through unchanged, so it is read on Pango's weight scale, where 400 is
  // normal and 700 bold.
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(font.weight));
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  // The layout keeps its own copy of the description.
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list.
    pango_attr_list_unref(attrs);
  }
  // Newlines are shown as glyphs instead of starting new lines, so the layout is always one line
  // high.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text ? text : "", static_cast<int>(len));
  return layout;
}

}  // namespace

int lineHeight(const plat::Font& font) {
  // An empty layout still has the font's ascent plus descent as its height.
  PangoLayout* layout = layoutOf(font, "", 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

int textWidth(const plat::Font& font, const char* text, size_t len) {
  // Zero bytes give width 0 without building a layout.
  if (!len) return 0;
  PangoLayout* layout = layoutOf(font, text, len);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w;
}

void drawText(cairo_t* cr, const plat::Font& font, const char* text, size_t len, int x, int y,
              const plat::Rgb& colour) {
  PangoLayout* layout = layoutOf(font, text, len);
  // The save and restore stop the source colour and current point from leaking into the caller's
  // drawing.
  cairo_save(cr);
  // Colour channels are 0 to 255; cairo wants 0 to 1.
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace ui
