#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <cstring>

namespace mui {

namespace {

void onEntryChanged(GtkEditable* entry, void* box) {
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  if (!edit || gtkToolkit().syncing()) return;
  gchar* text = gtk_editable_get_chars(entry, 0, -1);
  edit->setText(text);
  g_free(text);
  edit->sendEvent(Changed);
}

}  // namespace

GtkWidget* MuEditGtk::create(MuElement* element) {
  auto* edit = dynamic_cast<MuEdit*>(element);
  if (!edit) return nullptr;
  GtkWidget* widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, gtkToolkit().metrics().labelGap);
  if (edit->label() && *edit->label()) {
    GtkWidget* label = gtk_label_new(edit->label());
    gtk_box_pack_start(GTK_BOX(widget), label, FALSE, FALSE, 0);
  }
  GtkWidget* entry = gtk_entry_new();
  // The layout gives the field its height; GTK's theme would ask for more.
  static GtkCssProvider* compact = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }", -1, nullptr);
    return css;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(compact),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_entry_set_visibility(GTK_ENTRY(entry), edit->type != MuEdit::kPassword);
  gtk_box_pack_start(GTK_BOX(widget), entry, TRUE, TRUE, 0);
  gtk_widget_show_all(widget);
  setControl(widget, entry);
  g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), widget);
  return widget;
}

void MuEditGtk::update(MuElement* element, GtkWidget* widget) {
  auto* edit = static_cast<MuEdit*>(element);
  GtkWidget* entry = controlOf(widget);
  plat::String text = edit->getText();
  const char* want = text.c_str() ? text.c_str() : "";
  if (entry && strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), want) != 0)
    gtk_entry_set_text(GTK_ENTRY(entry), want);
}

}  // namespace mui
