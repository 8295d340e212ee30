/*
 * Gives an edit field, or a combo box with an entry, completion from a fixed list of strings
 * through a GtkEntryCompletion. The completion starts with both popup and inline completion off
 * until enableSuggest turns the popup on. The destructor detaches it and drops the references
 * taken at construction.
 */
#include <ui/AutoComplete.h>
#include <ui/linux/GtkBinding.h>

#include <plat/Exception.h>

#include <gtk/gtk.h>

namespace ui {

namespace {

GtkEntry* entryOf(GtkWidget* widget) {
  // A combo box with an entry is resolved to its child entry; any other widget that is not a
  // GtkEntry gives null, and the constructor throws.
  if (widget && GTK_IS_COMBO_BOX(widget) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget)))
    widget = gtk_bin_get_child(GTK_BIN(widget));
  return widget && GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}

}  // namespace

AutoComplete::AutoComplete(os::Hwnd edit, const std::vector<std::string>& entries)
    : AutoComplete(widgetOf(edit), entries) {}

AutoComplete::AutoComplete(GtkWidget* edit, const std::vector<std::string>& entries) {
  GtkEntry* entry = entryOf(edit);
  if (!entry) throw plat::Exception("AutoComplete: not an edit field");
  // Kept, so that the completion comes off the same entry, whatever became of the window.
  entry_ = GTK_WIDGET(g_object_ref(entry));
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  for (const std::string& e : entries)
    gtk_list_store_insert_with_values(store, nullptr, -1, 0, e.c_str(), -1);
  completion_ = gtk_entry_completion_new();
  gtk_entry_completion_set_model(completion_, GTK_TREE_MODEL(store));
  // The completion holds the store once it is its model, so this reference is dropped here.
  g_object_unref(store);
  gtk_entry_completion_set_text_column(completion_, 0);
  gtk_entry_completion_set_popup_completion(completion_, FALSE);
  gtk_entry_completion_set_inline_completion(completion_, FALSE);
  gtk_entry_set_completion(entry, completion_);
}

AutoComplete::~AutoComplete() {
  // The completion is removed only if the entry still has this one, so a completion set later by
  // other code stays in place.
  if (gtk_entry_get_completion(GTK_ENTRY(entry_)) == completion_)
    gtk_entry_set_completion(GTK_ENTRY(entry_), nullptr);
  g_object_unref(completion_);
  g_object_unref(entry_);
}

void AutoComplete::enableSuggest() {
  gtk_entry_completion_set_popup_completion(completion_, TRUE);
}

}  // namespace ui
