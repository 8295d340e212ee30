/*
 * Helpers the GTK back-ends share: two-way links between elements and widgets, labelled boxes,
 * natural sizes, a font sized for a line, screen-wide CSS, and pictures as cairo surfaces. An
 * element's widget is reached through its peer's native window, and the widget's element through
 * GObject data under kElementKey. A wrapping widget reaches its inner control through data under
 * kControlKey. Each style helper adds its rules the first time it is called, through a
 * function-local static.
 */
#include <mui/linux/MuCommonGtk.h>

#include <mui/MuHeadless.h>

#include <os/DibPixelBuffer.h>
#include <plat/getColor.h>
#include <rfb/Composite.h>
#include <ui/linux/GtkBinding.h>

#include <memory>
#include <string>

namespace mui {

namespace {
constexpr const char* kElementKey = "mui-element";
constexpr const char* kControlKey = "mui-control";
}  // namespace

// static_cast checks nothing, so the headless instance must be a MuiGtk.
MuiGtk& gtkToolkit() {
  return static_cast<MuiGtk&>(MuiHeadless::instance());
}

// Takes void* so a signal's user data can be passed as it is; null when setElement never tagged
// the widget.
MuElement* elementOf(void* widget) {
  return static_cast<MuElement*>(g_object_get_data(G_OBJECT(widget), kElementKey));
}

void setElement(GtkWidget* widget, MuElement* element) {
  g_object_set_data(G_OBJECT(widget), kElementKey, element);
}

// Null when the element has no peer yet.
GtkWidget* widgetOf(MuElement* element) {
  return element->peer() ? ui::widgetOf(static_cast<os::Hwnd>(element->peer()->nativeWindow()))
                         : nullptr;
}

// Null for a widget never given a control; labelled() sets one on each box it makes.
GtkWidget* controlOf(GtkWidget* widget) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kControlKey));
}

void setControl(GtkWidget* widget, GtkWidget* control) {
  g_object_set_data(G_OBJECT(widget), kControlKey, control);
}

GtkWidget* labelled(const char* label, GtkWidget* packed, GtkWidget* control) {
  if (!control) control = packed;
  // With no label or an empty one, the box holds only packed, and no gap shows.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, gtkToolkit().metrics().labelGap);
  if (label && *label) {
    GtkWidget* text = gtk_label_new(label);
    // A screen reader names the control by its label (a combo box would say its item).
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), control);
    atk_object_set_name(gtk_widget_get_accessible(control), label);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), packed, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  // Lets the back-ends reach the combo box or entry inside the box they return.
  setControl(box, control);
  return box;
}

Size naturalSize(GtkWidget* widget, int width) {
  int given[2] = {-1, -1};
  gtk_widget_get_size_request(widget, &given[0], &given[1]);
  gtk_widget_set_size_request(widget, -1, -1);
  int natural = 0, height = 0;
  gtk_widget_get_preferred_width(widget, nullptr, &natural);
  gtk_widget_get_preferred_height_for_width(widget, width < 0 ? natural : width, nullptr, &height);
  // Puts back the layout's request, also when it was -1 (none).
  gtk_widget_set_size_request(widget, given[0], given[1]);
  return {natural, height};
}

PangoFontDescription* fontForLine(int line) {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(name ? name : "Sans 10");
  // The last answer, for the same font and line.
  static std::string askedFont;
  // pixels keeps the last result, which is reused while the line and the font name stay the same.
  static int askedLine = 0, pixels = 0;
  if (askedLine != line || askedFont != (name ? name : "")) {
    askedFont = name ? name : "";
    askedLine = line;
    PangoContext* context = gdk_pango_context_get();
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, "Ágy", -1);
    for (pixels = line; pixels > 6; --pixels) {
      pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
      pango_layout_set_font_description(layout, font);
      int w, h;
      pango_layout_get_pixel_size(layout, &w, &h);
      if (h <= line - 2) break;
    }
    g_object_unref(layout);
    g_object_unref(context);
  }
  g_free(name);
  // Needed on every call: the description comes fresh from the settings, and a cached answer skips
  // the loop.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  return font;
}

bool addScreenStyle(const char* rules) {
  GtkCssProvider* css = gtk_css_provider_new();
  // Load errors are not reported, and the function returns true in any case.
  gtk_css_provider_load_from_data(css, rules, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return true;
}

void compact(GtkWidget* widget) {
  static const bool styled = addScreenStyle(
      "#mui-compact, #mui-compact button, #mui-compact entry { min-height: 0; padding-top: 0; "
      "padding-bottom: 0; } #mui-compact check, #mui-compact radio { margin-top: 0; "
      "margin-bottom: 0; }");
  if (styled) gtk_widget_set_name(widget, "mui-compact");
}

void drawnBySelf(GtkWidget* widget, bool drawn) {
  static const bool styled =
      addScreenStyle(".mui-drawn { min-width: 0; min-height: 0; padding: 0; margin: 0; }");
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  // A false styled or drawn removes the class, giving back the theme's sizes.
  if (styled && drawn)
    gtk_style_context_add_class(style, "mui-drawn");
  else
    gtk_style_context_remove_class(style, "mui-drawn");
}

bool paintOwnBackground(MuElement* element, cairo_t* cr) {
  plat::Rgb back;
  if (!element->hasOwnStyle() || element->style().background.isNull() ||
      !plat::getColor(element->style().background.c_str(), &back))
    return false;
  // Each channel is masked to 8 bits and scaled to 0–1. For example, 0x80 gives 128/255, about
  // 0.502.
  cairo_set_source_rgb(cr, (back.r & 0xff) / 255.0, (back.g & 0xff) / 255.0,
                       (back.b & 0xff) / 255.0);
  cairo_paint(cr);
  return true;
}

cairo_surface_t* surfaceOf(const rfb::PixelBuffer& picture, bool greyed) {
  const rfb::Rect r = picture.getRect();
  if (r.isEmpty()) return nullptr;
  auto* pixels = new os::DibPixelBuffer(rfb::PixelFormat::argb8888(),
                                        rfb::Rect(0, 0, r.width(), r.height()), nullptr, false);
  // The picture is copied to a buffer at origin 0,0, so cairo paints it from its top left.
  rfb::composite(picture, r.tl(), *pixels, pixels->getRect(),
                 greyed ? rfb::pixelOpGrey : rfb::pixelOpCopy);
  int stride = 0;
  uint8_t* data = pixels->getPixelsRW(pixels->getRect(), &stride);
  // stride counts pixels, and cairo takes bytes, four for each ARGB32 pixel.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32,
                                                                 r.width(), r.height(), stride * 4);
  // The surface keeps the pixels it draws.
  static cairo_user_data_key_t key;
  // Destroying the surface deletes the buffer. One static key serves every surface.
  cairo_surface_set_user_data(surface, &key, pixels,
                              [](void* p) { delete static_cast<os::DibPixelBuffer*>(p); });
  return surface;
}

}  // namespace mui
