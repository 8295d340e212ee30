#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mui {

namespace {

// What the filter is asked about an edit: the text it last accepted, and what the change under
// way inserted. GTK reports a character typed (or a text pasted) over a selection as a deletion
// and an insertion, each a change of its own: the filter hears of both at once, as the whole
// text with the typed character (0 for a deletion, or several characters: a paste). A selection
// deleted with nothing inserted after it is asked about when the loop is idle.
//
// A character typed tells of the change while GTK's insertion is still under way, before the
// caret has moved past the character, and GTK places the caret after the insertion whatever an
// observer did with the text meanwhile: the change is told when the insertion is done, with the
// caret after it, and where the observers leave the caret is where GTK puts it.
//
// GTK has moved the caret by the time the filter is asked; the filter reads the selection the
// change found (the element's text is still the one before it).
struct Filtering {
  std::string accepted;
  int inserts = 0;
  int character = 0;
  bool outsideBmp = false;
  bool selectionDeleted = false;
  bool inserting = false;              // inside the user's insertion
  bool changedInserting = false;       // and the text changed
  int beforeFrom = -1, beforeTo = -1;  // in bytes; -1: the change has not begun
  bool asking = false;                 // the filter is being asked
  guint pending = 0;
  ~Filtering() {
    if (pending) g_source_remove(pending);
  }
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

// The first deletion or insertion of a change: the selection as it found it.
void changeBegins(Filtering& f, void* box) {
  if (f.beforeFrom < 0) MuEditGtk::selection(GTK_WIDGET(box), &f.beforeFrom, &f.beforeTo);
}

// The change is told or taken back.
void changeEnds(Filtering& f) {
  f.inserts = 0;
  f.beforeFrom = f.beforeTo = -1;
}

void onDelete(GtkEditable* entry, gint start, gint end, void* box) {
  if (gtkToolkit().syncing()) return;
  gint from, to;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  changeBegins(f, box);
  // No deletion comes inside an insertion: one that never finished is over.
  f.inserting = f.changedInserting = false;
  f.selectionDeleted = gtk_editable_get_selection_bounds(entry, &from, &to) &&
                       std::min(from, to) == start && std::max(from, to) == end;
}

void onInsert(GtkEditable*, const gchar* text, gint length, gint*, void* box) {
  if (gtkToolkit().syncing()) return;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  changeBegins(f, box);
  f.inserting = true;
  const gchar* end = text + (length < 0 ? strlen(text) : size_t(length));
  int count = 0;
  for (const gchar* p = text; p < end; p = g_utf8_next_char(p), ++count) {
    gunichar c = g_utf8_get_char(p);
    if (c > 0xFFFF) f.outsideBmp = true;
    if (count == 0) f.character = static_cast<int>(c);
  }
  if (count != 1) f.character = 0;
  ++f.inserts;
}

// The text as it is now, for the element and its observers.
void report(MuEdit* edit, Filtering& f, const char* text) {
  f.accepted = text;
  edit->setText(text);
  edit->sendEvent(Changed);
}

// False when the filter refused the change, which is taken back.
bool filterAndReport(void* box) {
  Filtering& f = filteringOf(GTK_WIDGET(box));
  if (f.pending) g_source_remove(f.pending);
  f.pending = 0;
  f.selectionDeleted = false;
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  GtkWidget* entry = controlOf(GTK_WIDGET(box));
  const int character = f.inserts == 1 ? f.character : 0;
  const bool outsideBmp = f.outsideBmp;
  f.character = 0;
  f.outsideBmp = false;
  std::string text = entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
  if (!edit || !entry || text == f.accepted) {
    changeEnds(f);
    return true;
  }
  MuEdit::Filter* filter = edit->getFilter();
  // Characters beyond the first plane are refused as their surrogate halves would be.
  bool refused = filter && outsideBmp;
  if (filter && !refused) {
    f.asking = true;
    refused = !filter->accept(edit, text.c_str(), character);
    f.asking = false;
  }
  changeEnds(f);
  if (refused) {
    int caret = gtk_editable_get_position(GTK_EDITABLE(entry));
    gtkToolkit().setSyncing(true);
    gtk_entry_set_text(GTK_ENTRY(entry), f.accepted.c_str());
    gtkToolkit().setSyncing(false);
    gtk_editable_set_position(GTK_EDITABLE(entry),
                              std::min(caret, int(g_utf8_strlen(f.accepted.c_str(), -1))));
    return false;
  }
  report(edit, f, text.c_str());
  return true;
}

gboolean askFilter(void* box) {
  filterAndReport(box);
  return G_SOURCE_REMOVE;
}

// The text changed: the element hears of it, when the filter accepts it (false when it did
// not, and the change is taken back).
bool tellChange(GtkEditable* entry, void* box) {
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  if (!edit) return true;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  if (!edit->getFilter()) {
    gchar* text = gtk_editable_get_chars(entry, 0, -1);
    changeEnds(f);
    report(edit, f, text);
    g_free(text);
    return true;
  }
  if (f.selectionDeleted && !f.inserts) {
    if (!f.pending) f.pending = g_idle_add_full(G_PRIORITY_HIGH_IDLE, askFilter, box, nullptr);
    return true;
  }
  return filterAndReport(box);
}

void onEntryChanged(GtkEditable* entry, void* box) {
  if (gtkToolkit().syncing()) return;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  if (f.inserting)
    f.changedInserting = true;
  else
    tellChange(entry, box);
}

// The insertion is done: position is past the inserted text, where GTK puts the caret next.
void onInserted(GtkEditable* entry, const gchar*, gint, gint* position, void* box) {
  if (gtkToolkit().syncing()) return;
  Filtering& f = filteringOf(GTK_WIDGET(box));
  const bool changed = f.inserting && f.changedInserting;
  f.inserting = f.changedInserting = false;
  if (!changed) {
    // Nothing went in: the change is over, unless a deleted selection is still to be told.
    if (!f.pending) changeEnds(f);
    return;
  }
  // The caret has not moved yet: it is where the text went in.
  const int start = gtk_editable_get_position(entry);
  gtk_editable_set_position(entry, *position);
  if (!tellChange(entry, box)) gtk_editable_set_position(entry, start);
  *position = gtk_editable_get_position(entry);
}

// A text of several lines: no filter is asked (the filters are for one-line fields).
void onBufferChanged(GtkTextBuffer* buffer, void* box) {
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  if (!edit || gtkToolkit().syncing()) return;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  report(edit, filteringOf(GTK_WIDGET(box)), text);
  g_free(text);
}

// GTK shows a field's placeholder only while the field does not have the keyboard; it stays
// while the field has it too, drawn as GTK draws it.
gboolean drawPlaceholder(GtkWidget* entry, cairo_t* cr, void*) {
  const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(entry));
  if (!placeholder || !*placeholder || !gtk_widget_has_focus(entry) ||
      gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0)
    return FALSE;
  GtkStyleContext* style = gtk_widget_get_style_context(entry);
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  PangoLayout* layout = gtk_widget_create_pango_layout(entry, placeholder);
  int x = 0, y = 0;
  gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &x, &y);
  cairo_save(cr);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * 0.5);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return FALSE;
}

// The field's tooltip follows its size: the placeholder, while the field cuts it, unless the
// element has a tooltip of its own.
void onEntryAllocated(GtkWidget* entry, GdkRectangle*, void* box) {
  MuElement* edit = elementOf(box);
  if (!edit || !headlessPeer(edit)->tooltip().empty()) return;
  const std::string cut = MuEditGtk::cutPlaceholder(GTK_WIDGET(box));
  gchar* shown = gtk_widget_get_tooltip_text(entry);
  if (cut != (shown ? shown : ""))
    gtk_widget_set_tooltip_text(entry, cut.empty() ? nullptr : cut.c_str());
  g_free(shown);
}

GtkWidget* createMultiline(MuEdit* edit) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  GtkWidget* box = labelled(edit->label(), scrolled, view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                   G_CALLBACK(onBufferChanged), box);
  return box;
}

}  // namespace

GtkWidget* MuEditGtk::create(MuElement* element) {
  auto* edit = dynamic_cast<MuEdit*>(element);
  if (!edit) return nullptr;
  if (edit->type == MuEdit::kMultiline) return createMultiline(edit);
  GtkWidget* entry = gtk_entry_new();
  compact(entry);
  // The layout gives the field its width: GTK's least width of an entry (150 pixels and its
  // padding) would take more than a narrow field is given, and the field's place would follow.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
  gtk_entry_set_visibility(GTK_ENTRY(entry), edit->type != MuEdit::kPassword);
  GtkWidget* box = labelled(edit->label(), entry);
  g_signal_connect(entry, "insert-text", G_CALLBACK(onInsert), box);
  g_signal_connect_after(entry, "insert-text", G_CALLBACK(onInserted), box);
  g_signal_connect(entry, "delete-text", G_CALLBACK(onDelete), box);
  g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), box);
  g_signal_connect_after(entry, "draw", G_CALLBACK(drawPlaceholder), nullptr);
  g_signal_connect_after(entry, "size-allocate", G_CALLBACK(onEntryAllocated), box);
  return box;
}

std::string MuEditGtk::cutPlaceholder(GtkWidget* widget) {
  GtkWidget* entry = controlOf(widget);
  if (!entry || !GTK_IS_ENTRY(entry)) return {};
  const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(entry));
  if (!placeholder || !*placeholder) return {};
  GdkRectangle area;
  gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
  PangoLayout* layout = gtk_widget_create_pango_layout(entry, placeholder);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width > area.width ? placeholder : std::string();
}

void MuEditGtk::update(MuElement* element, GtkWidget* widget) {
  auto* edit = static_cast<MuEdit*>(element);
  GtkWidget* entry = controlOf(widget);
  plat::String text = edit->getText();
  const char* want = text.c_str() ? text.c_str() : "";
  // What code sets is the filter's starting point.
  filteringOf(widget).accepted = want;
  // A screen reader names a field by its label (linux/MuCommonGtk.cxx), else by its hint.
  if (entry && !*(edit->label() ? edit->label() : "")) {
    AtkObject* accessible = gtk_widget_get_accessible(entry);
    const char* name = atk_object_get_name(accessible);
    if (strcmp(name ? name : "", edit->placeholder()) != 0)
      atk_object_set_name(accessible, edit->placeholder());
  }
  if (entry && GTK_IS_TEXT_VIEW(entry)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* now = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    if (strcmp(now, want) != 0) gtk_text_buffer_set_text(buffer, want, -1);
    g_free(now);
    return;
  }
  if (!entry) return;
  if (strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), want) != 0)
    gtk_entry_set_text(GTK_ENTRY(entry), want);
  const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(entry));
  if (strcmp(placeholder ? placeholder : "", edit->placeholder()) != 0)
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry),
                                   *edit->placeholder() ? edit->placeholder() : nullptr);
}

namespace {

// Characters of a UTF-8 text before a byte offset (clamped to the text), and back.
int charsBefore(const char* text, int bytes) {
  const long size = static_cast<long>(strlen(text));
  return static_cast<int>(g_utf8_pointer_to_offset(text, text + std::clamp<long>(bytes, 0, size)));
}
int bytesBefore(const char* text, int chars) {
  return static_cast<int>(g_utf8_offset_to_pointer(text, std::max(chars, 0)) - text);
}

}  // namespace

void MuEditGtk::select(GtkWidget* widget, int from, int to) {
  GtkWidget* control = controlOf(widget);
  if (control && GTK_IS_TEXT_VIEW(control)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(control));
    GtkTextIter start, end;
    if (from < 0) {
      gtk_text_buffer_get_iter_at_mark(buffer, &end, gtk_text_buffer_get_insert(buffer));
      gtk_text_buffer_select_range(buffer, &end, &end);
      return;
    }
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    gtk_text_buffer_get_iter_at_offset(buffer, &start, charsBefore(text, from));
    gtk_text_buffer_get_iter_at_offset(buffer, &end, charsBefore(text, to));
    g_free(text);
    gtk_text_buffer_select_range(buffer, &end, &start);
    return;
  }
  if (!control || !GTK_IS_ENTRY(control)) return;
  if (from < 0) {
    const int caret = gtk_editable_get_position(GTK_EDITABLE(control));
    gtk_editable_select_region(GTK_EDITABLE(control), caret, caret);
    return;
  }
  const char* text = gtk_entry_get_text(GTK_ENTRY(control));
  gtk_editable_select_region(GTK_EDITABLE(control), charsBefore(text, from), charsBefore(text, to));
}

void MuEditGtk::selection(GtkWidget* widget, int* from, int* to) {
  GtkWidget* control = controlOf(widget);
  *from = *to = 0;
  if (control && GTK_IS_TEXT_VIEW(control)) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(control));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    *from = bytesBefore(text, gtk_text_iter_get_offset(&start));
    *to = bytesBefore(text, gtk_text_iter_get_offset(&end));
    g_free(text);
    return;
  }
  if (!control || !GTK_IS_ENTRY(control)) return;
  if (const Filtering& f = filteringOf(widget); f.asking && f.beforeFrom >= 0) {
    *from = f.beforeFrom;
    *to = f.beforeTo;
    return;
  }
  const char* text = gtk_entry_get_text(GTK_ENTRY(control));
  int start = 0, end = 0;
  if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(control), &start, &end))
    start = end = gtk_editable_get_position(GTK_EDITABLE(control));
  *from = bytesBefore(text, std::min(start, end));
  *to = bytesBefore(text, std::max(start, end));
}

}  // namespace mui
