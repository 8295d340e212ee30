#include <mui/MuContainers.h>
#include <mui/MuHeadless.h>
#include <mui/linux/MuCommonGtk.h>

namespace mui {

namespace {

// The decoration under the children, in the place the layout left for it: a titled frame's
// title in the top band with the group box's border below, a header's line under it, a
// footer's over it, a bordered frame's border round it.
gboolean onDraw(GtkWidget* area, cairo_t* cr, void*) {
  auto* frame = static_cast<MuFrame*>(elementOf(area));
  if (!frame) return FALSE;
  const int w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
  GtkStyleContext* style = gtk_widget_get_style_context(area);
  GdkRGBA ink;
  gtk_style_context_get_color(style, gtk_widget_get_state_flags(area), &ink);
  // A frame given a colour of its own (a header band) is filled with it under its children.
  paintOwnBackground(frame, cr);
  switch (frame->type) {
    case MuFrame::kTitled: {
      const char* title = frame->getTitle();
      if (!title || !*title) break;
      PangoLayout* layout = gtk_widget_create_pango_layout(area, title);
      int tw, th;
      pango_layout_get_pixel_size(layout, &tw, &th);
      const int band = MuiHeadless::lineHeight(frame->effectiveStyle());
      const int gap = gtkToolkit().metrics().labelGap;
      // The border runs through the middle of the title's band, broken where the title is.
      cairo_save(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_rectangle(cr, 0, 0, w, h);
      cairo_rectangle(cr, gap, 0, tw + 2 * gap, band);
      cairo_clip(cr);
      gtk_render_frame(style, cr, 0, band / 2, w, h - band / 2);
      cairo_restore(cr);
      gtk_render_layout(style, cr, 2 * gap, (band - th) / 2, layout);
      g_object_unref(layout);
      break;
    }
    case MuFrame::kHeader:
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, 0, h - 1, w, 1);
      cairo_fill(cr);
      break;
    case MuFrame::kFooter:
      cairo_set_source_rgba(cr, ink.red, ink.green, ink.blue, ink.alpha * 0.35);
      cairo_rectangle(cr, 0, 0, w, 1);
      cairo_fill(cr);
      break;
    case MuFrame::kBordered:
      gtk_render_frame(style, cr, 0, 0, w, h);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

GtkWidget* MuFrameGtk::create(MuElement* element) {
  if (!dynamic_cast<MuFrame*>(element)) return nullptr;
  GtkWidget* area = gtk_fixed_new();
  // The theme's border of a frame, drawn by hand under the children.
  gtk_style_context_add_class(gtk_widget_get_style_context(area), GTK_STYLE_CLASS_FRAME);
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
  return area;
}

void MuFrameGtk::update(MuElement* element, GtkWidget* widget) {
  auto* frame = static_cast<MuFrame*>(element);
  // The title is drawn, not a label: a screen reader hears it as the group's name.
  if (frame->type == MuFrame::kTitled) {
    const char* title = frame->getTitle();
    atk_object_set_name(gtk_widget_get_accessible(widget), title ? title : "");
  }
  gtk_widget_queue_draw(widget);
}

}  // namespace mui
