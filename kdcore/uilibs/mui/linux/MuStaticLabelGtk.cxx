#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

namespace mui {

GtkWidget* MuStaticLabelGtk::create(MuElement* element) {
  if (!dynamic_cast<MuStatic*>(element)) return nullptr;
  GtkWidget* widget = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  return widget;
}

void MuStaticLabelGtk::update(MuElement* element, GtkWidget* widget) {
  auto* label = static_cast<MuStatic*>(element);
  const char* text = label->label() ? label->label() : "";
  if (label->type == MuStatic::kHeading || label->effectiveStyle().weight >= 550) {
    gchar* bold = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(widget), bold);
    g_free(bold);
  } else {
    gtk_label_set_text(GTK_LABEL(widget), text);
  }
}

}  // namespace mui
