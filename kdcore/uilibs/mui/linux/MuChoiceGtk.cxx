#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <plat/Exception.h>
#include <ui/AutoComplete.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mui {

namespace {

// An unchanged list is not rebuilt, so that the user's place in it stays.
bool sameItems(MuChoice* choice, GtkComboBox* combo) {
  GtkTreeModel* model = gtk_combo_box_get_model(combo);
  int count = gtk_tree_model_iter_n_children(model, nullptr);
  if (count != choice->getCount()) return false;
  GtkTreeIter iter;
  for (int i = 0; i < count; ++i) {
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, i)) return false;
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    bool same = text && strcmp(text, choice->itemText(i)) == 0;
    g_free(text);
    if (!same) return false;
  }
  return true;
}

constexpr const char* kCompletionKey = "mui-completion";

// The items offered as the user types into an editable choice; the source before is released.
// Without an edit part the choice stays without completion.
void offerItems(MuChoice* choice, GtkComboBox* combo) {
  std::vector<std::string> texts;
  for (int i = 0; choice->itemText(i); ++i)
    texts.emplace_back(choice->itemText(i));
  g_object_set_data(G_OBJECT(combo), kCompletionKey, nullptr);
  std::unique_ptr<ui::AutoComplete> source;
  try {
    source = std::make_unique<ui::AutoComplete>(GTK_WIDGET(combo), texts);
    source->enableSuggest();
  } catch (const plat::Exception&) {
    return;
  }
  g_object_set_data_full(G_OBJECT(combo), kCompletionKey, source.release(),
                         [](void* p) { delete static_cast<ui::AutoComplete*>(p); });
}

void onChanged(GtkComboBox* combo, void* box) {
  auto* choice = static_cast<MuChoice*>(elementOf(box));
  if (!choice || gtkToolkit().syncing()) return;
  int index = gtk_combo_box_get_active(combo);
  if (index >= 0) {
    choice->select(choice->itemValue(index));
    choice->sendEvent(Changed);
  } else if (gtk_combo_box_get_has_entry(combo)) {
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
    // Typed into an editable choice: its text, and no item chosen.
    choice->setText(gtk_entry_get_text(GTK_ENTRY(entry)));
  }
}

}  // namespace

GtkWidget* MuChoiceGtk::create(MuElement* element) {
  auto* choice = dynamic_cast<MuChoice*>(element);
  if (!choice) return nullptr;
  GtkWidget* combo = choice->choiceFlags & MuChoice::kEditable ? gtk_combo_box_text_new_with_entry()
                                                               : gtk_combo_box_text_new();
  compact(combo);
  GtkWidget* box = labelled(choice->label(), combo);
  g_signal_connect(combo, "changed", G_CALLBACK(onChanged), box);
  return box;
}

void MuChoiceGtk::update(MuElement* element, GtkWidget* widget) {
  auto* choice = static_cast<MuChoice*>(element);
  GtkComboBox* combo = GTK_COMBO_BOX(controlOf(widget));
  if (!sameItems(choice, combo)) {
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
    for (int i = 0; choice->itemText(i); ++i)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), choice->itemText(i));
    if (choice->choiceFlags & MuChoice::kAutocomplete) offerItems(choice, combo);
  }
  int selected = choice->getSelection(), index = -1;
  for (int i = 0; selected >= 0 && choice->itemText(i); ++i)
    if (choice->itemValue(i) == selected) {
      index = i;
      break;
    }
  if (gtk_combo_box_get_active(combo) != index) gtk_combo_box_set_active(combo, index);
  if (gtk_combo_box_get_has_entry(combo)) {
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
    plat::String text = choice->getText();
    const char* want = text.c_str() ? text.c_str() : "";
    if (strcmp(gtk_entry_get_text(GTK_ENTRY(entry)), want) != 0)
      gtk_entry_set_text(GTK_ENTRY(entry), want);
  }
}

}  // namespace mui
