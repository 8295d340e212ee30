#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mui {

namespace {

// What the filter is asked about an edit: the text it last accepted, and the character that the
// change under way typed (0 for a deletion, a paste or several characters).
struct Filtering {
  std::string accepted;
  int character = 0;
  bool outsideBmp = false;
};
constexpr const char* kFilteringKey = "mui-filtering";

Filtering& filteringOf(GtkWidget* box) {
  auto* f = static_cast<Filtering*>(g_object_get_data(G_OBJECT(box), kFilteringKey));
  if (!f) {
    f = new Filtering;
    g_object_set_data_full(G_OBJECT(box), kFilteringKey, f,
                           [](void* p) { delete static_cast<Filtering*>(p); });
  }
  return *f;
}

void onInsert(GtkEditable*, const gchar* text, gint length, gint*, void* box) {
  Filtering& f = filteringOf(GTK_WIDGET(box));
  const gchar* end = text + (length < 0 ? strlen(text) : size_t(length));
  f.character = 0;
  f.outsideBmp = false;
  int count = 0;
  for (const gchar* p = text; p < end; p = g_utf8_next_char(p), ++count) {
    gunichar c = g_utf8_get_char(p);
    if (c > 0xFFFF) f.outsideBmp = true;
    if (count == 0) f.character = static_cast<int>(c);
  }
  if (count != 1) f.character = 0;
}

void onDelete(GtkEditable*, gint, gint, void* box) {
  Filtering& f = filteringOf(GTK_WIDGET(box));
  f.character = 0;
  f.outsideBmp = false;
}

// One call per user action (GTK reports a typed character that replaces a selection once): a
// change the filter refuses is taken back, the caret where it was.
void onEntryChanged(GtkEditable* entry, void* box) {
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  if (!edit || gtkToolkit().syncing()) return;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  gchar* text = gtk_editable_get_chars(entry, 0, -1);
  MuEdit::Filter* filter = edit->getFilter();
  // Characters beyond the first plane are refused as their surrogate halves would be.
  if (filter && (f.outsideBmp || !filter->accept(edit, text, f.character))) {
    g_free(text);
    int caret = gtk_editable_get_position(entry);
    gtkToolkit().setSyncing(true);
    gtk_entry_set_text(GTK_ENTRY(entry), f.accepted.c_str());
    gtkToolkit().setSyncing(false);
    gtk_editable_set_position(
        entry, std::min(caret, static_cast<int>(g_utf8_strlen(f.accepted.c_str(), -1))));
    f.character = 0;
    f.outsideBmp = false;
    return;
  }
  f.accepted = text;
  f.character = 0;
  f.outsideBmp = false;
  edit->setText(text);
  g_free(text);
  edit->sendEvent(Changed);
}

}  // namespace

GtkWidget* MuEditGtk::create(MuElement* element) {
  auto* edit = dynamic_cast<MuEdit*>(element);
  if (!edit) return nullptr;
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
  GtkWidget* box = labelled(edit->label(), entry);
  g_signal_connect(entry, "insert-text", G_CALLBACK(onInsert), box);
  g_signal_connect(entry, "delete-text", G_CALLBACK(onDelete), box);
  g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), box);
  return box;
}

void MuEditGtk::update(MuElement* element, GtkWidget* widget) {
  auto* edit = static_cast<MuEdit*>(element);
  GtkWidget* entry = controlOf(widget);
  plat::String text = edit->getText();
  const char* want = text.c_str() ? text.c_str() : "";
  // What code sets is the filter's starting point.
  filteringOf(widget).accepted = want;
  if (entry && strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), want) != 0)
    gtk_entry_set_text(GTK_ENTRY(entry), want);
}

}  // namespace mui
