#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>

#include <plat/Exception.h>
#include <ui/AutoComplete.h>
#include <ui/Fonts.h>

#include <gtk/gtk-a11y.h>

#include <algorithm>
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

constexpr int kMaxRows = 20;
// Where the theme gives no measure.
constexpr int kDropDownWidth = 54, kItemMargins = 12;
constexpr const char* kChoiceClass = "mui-choice";

// The drop-down is a list, as a desktop's choices drop down, rather than GTK's menu, whose
// height cannot be limited.
void dropDownAsList(GtkWidget* combo) {
  static const bool styled =
      addScreenStyle("combobox.mui-choice { -GtkComboBox-appears-as-list: true; }");
  if (styled) gtk_style_context_add_class(gtk_widget_get_style_context(combo), kChoiceClass);
}

constexpr const char* kCappedKey = "mui-capped";
constexpr const char* kWatchedKey = "mui-watched";

// The drop-down list, once GTK made it (null while the drop-down is a menu).
GtkWidget* dropDownList(GtkComboBox* combo) {
  AtkObject* popup = gtk_combo_box_get_popup_accessible(combo);
  GtkWidget* list = popup && GTK_IS_ACCESSIBLE(popup)
                        ? gtk_accessible_get_widget(GTK_ACCESSIBLE(popup))
                        : nullptr;
  return list && GTK_IS_TREE_VIEW(list) ? list : nullptr;
}

// GTK sizes the list as tall as all its rows (as far as the screen allows), when it opens and
// again when the combo box changes: it shows at most kMaxRows, below the combo box or, where the
// screen ends first, above it, and scrolls to the others.
gboolean capRows(void* data) {
  GtkComboBox* combo = GTK_COMBO_BOX(data);
  GtkWidget* list = dropDownList(combo);
  if (!list || !gtk_widget_get_mapped(list)) return G_SOURCE_REMOVE;
  GtkWidget* scrolled = gtk_widget_get_parent(list);
  GtkWidget* window = gtk_widget_get_toplevel(list);
  const int rows = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr);
  if (rows <= kMaxRows || !GTK_IS_SCROLLED_WINDOW(scrolled) || !GTK_IS_WINDOW(window))
    return G_SOURCE_REMOVE;
  int all = 0, width = 0, height = 0;
  gtk_widget_get_preferred_height(list, nullptr, &all);
  gtk_widget_get_size_request(window, &width, &height);
  const int frame =
      gtk_widget_get_allocated_height(scrolled) - gtk_widget_get_allocated_height(list);
  // The rows are alike: one font, one line each.
  const int wanted = std::max(frame, 0) + all / rows * kMaxRows;
  if (height <= wanted) return G_SOURCE_REMOVE;
  GtkPolicyType across = GTK_POLICY_NEVER;
  gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), &across, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), across, GTK_POLICY_AUTOMATIC);
  GtkWidget* widget = GTK_WIDGET(combo);
  int x = 0, y = 0, comboX = 0, comboY = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  GtkAllocation at;
  gtk_widget_get_allocation(widget, &at);
  gdk_window_get_root_coords(gtk_widget_get_window(widget), at.x, at.y, &comboX, &comboY);
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gtk_widget_get_display(widget),
                                                             gtk_widget_get_window(widget)),
                           &area);
  y = comboY + at.height;
  if (y + wanted > area.y + area.height) y = std::max(area.y, comboY - wanted);
  gtk_widget_set_size_request(window, width, wanted);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_window_resize(GTK_WINDOW(window), width, wanted);
  // The selected row is brought in sight once the list window has this height.
  g_object_set_data(G_OBJECT(list), kCappedKey, GINT_TO_POINTER(wanted));
  return G_SOURCE_REMOVE;
}

void onListAllocated(GtkWidget* list, GdkRectangle*, void*) {
  const int capped = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(list), kCappedKey));
  if (!capped || gtk_widget_get_allocated_height(gtk_widget_get_toplevel(list)) != capped) return;
  g_object_set_data(G_OBJECT(list), kCappedKey, nullptr);
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(list), &cursor, nullptr);
  if (!cursor) return;
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(list), cursor, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(cursor);
}

// After GTK's own sizing and placing, which it does when idle too.
void capLater(GtkComboBox* combo) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE + 10, capRows, g_object_ref(combo), g_object_unref);
}

void onPopupShown(GtkComboBox* combo, GParamSpec*, void*) {
  gboolean shown = FALSE;
  g_object_get(combo, "popup-shown", &shown, nullptr);
  GtkWidget* list = shown ? dropDownList(combo) : nullptr;
  if (!list) return;
  GtkWidget* window = gtk_widget_get_toplevel(list);
  if (!g_object_get_data(G_OBJECT(window), kWatchedKey)) {
    g_object_set_data(G_OBJECT(window), kWatchedKey, combo);
    g_signal_connect_object(window, "notify::height-request", G_CALLBACK(capLater), combo,
                            G_CONNECT_SWAPPED);
    g_signal_connect_after(list, "size-allocate", G_CALLBACK(onListAllocated), nullptr);
  }
  capLater(combo);
}

// The combo box's button with the arrow.
GtkWidget* dropDownButton(GtkWidget* widget) {
  if (GTK_IS_TOGGLE_BUTTON(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget) || GTK_IS_ENTRY(widget)) return nullptr;
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, void* out) {
        auto* found = static_cast<GtkWidget**>(out);
        if (!*found) *found = dropDownButton(child);
      },
      &found);
  return found;
}

// Where the combo box shows an item's text: its entry, else the cell view in its button.
GtkWidget* itemView(GtkWidget* combo) {
  if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(combo))) return gtk_bin_get_child(GTK_BIN(combo));
  GtkWidget* button = dropDownButton(combo);
  GtkWidget* found = nullptr;
  if (button)
    gtk_container_forall(
        GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(button))),
        [](GtkWidget* child, void* out) {
          if (GTK_IS_CELL_VIEW(child)) *static_cast<GtkWidget**>(out) = child;
        },
        &found);
  return found;
}

// The horizontal padding and border of a widget as its style gives them now.
int sidesOf(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GtkStateFlags state = gtk_style_context_get_state(style);
  GtkBorder padding, border;
  gtk_style_context_get_padding(style, state, &padding);
  gtk_style_context_get_border(style, state, &border);
  return padding.left + padding.right + border.left + border.right;
}

// Everything of the combo box's width but the item's text: the button with the arrow, and the
// margins around the text (the entry's sides, or the button's and the text cell's).
int dropDownWidth(GtkWidget* combo, GtkWidget* view) {
  GtkWidget* button = dropDownButton(combo);
  if (!button || !view) return 0;
  int buttonWidth = 0;
  gtk_widget_get_preferred_width(button, nullptr, &buttonWidth);
  if (GTK_IS_ENTRY(view)) return buttonWidth + sidesOf(view);
  // The cell view's own width is inside the button's.
  int viewWidth = 0, cellSides = 0;
  gtk_widget_get_preferred_width(view, nullptr, &viewWidth);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
  for (GList* c = cells; c; c = c->next) {
    int xpad = 0;
    gtk_cell_renderer_get_padding(GTK_CELL_RENDERER(c->data), &xpad, nullptr);
    cellSides = std::max(cellSides, 2 * xpad);
  }
  g_list_free(cells);
  return buttonWidth - viewWidth + cellSides;
}

// The combo box's accessible object for screen readers, naming the selected item also while
// the drop-down is a list: GTK's own then names the row before it (it counts the list's column
// header, which the list does not show, as its first child).
struct ChoiceAccessible {
  GtkComboBoxAccessible parent;
};
struct ChoiceAccessibleClass {
  GtkComboBoxAccessibleClass parent;
};

AtkObject* selectedItem(AtkSelection* selection, gint i) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(selection));
  if (!widget || i != 0) return nullptr;
  GtkComboBox* combo = GTK_COMBO_BOX(widget);
  const int active = gtk_combo_box_get_active(combo);
  AtkObject* popup = gtk_combo_box_get_popup_accessible(combo);
  if (active < 0 || !popup) return nullptr;
  if (ATK_IS_TABLE(popup)) return atk_table_ref_at(ATK_TABLE(popup), active, 0);
  return atk_object_ref_accessible_child(popup, active);
}

void initSelection(void* iface, void*) {
  static_cast<AtkSelectionIface*>(iface)->ref_selection = selectedItem;
}

GType choiceAccessibleType() {
  static const GType type = [] {
    GType t = g_type_register_static_simple(GTK_TYPE_COMBO_BOX_ACCESSIBLE, "MuiChoiceAccessible",
                                            sizeof(ChoiceAccessibleClass), nullptr,
                                            sizeof(ChoiceAccessible), nullptr, GTypeFlags(0));
    const GInterfaceInfo selection{initSelection, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_SELECTION, &selection);
    return t;
  }();
  return type;
}

// GTK's combo box of texts with that accessible object.
struct ChoiceCombo {
  GtkComboBoxText parent;
};
struct ChoiceComboClass {
  GtkComboBoxTextClass parent;
};

GType choiceComboType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_COMBO_BOX_TEXT, "MuiChoiceCombo", sizeof(ChoiceComboClass),
      [](void* c, void*) {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(c), choiceAccessibleType());
      },
      sizeof(ChoiceCombo), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

GtkWidget* MuChoiceGtk::create(MuElement* element) {
  auto* choice = dynamic_cast<MuChoice*>(element);
  if (!choice) return nullptr;
  GtkWidget* combo = GTK_WIDGET(g_object_new(choiceComboType(), "has-entry",
                                             gboolean(choice->choiceFlags & MuChoice::kEditable),
                                             "entry-text-column", 0, nullptr));
  compact(combo);
  dropDownAsList(combo);
  // The layout gives the field its width from the items, not GTK's wide default.
  if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(combo)))
    gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))), 0);
  GtkWidget* box = labelled(choice->label(), combo);
  g_signal_connect(combo, "changed", G_CALLBACK(onChanged), box);
  g_signal_connect(combo, "notify::popup-shown", G_CALLBACK(onPopupShown), nullptr);
  return box;
}

Size MuChoiceGtk::controlSize(MuChoice* choice, GtkWidget* widget) {
  GtkWidget* combo = controlOf(widget);
  GtkWidget* view = itemView(combo);
  const int line = headlessPeer(choice)->lineHeight();
  int widest = 0, itemHeight = 0;
  for (int i = 0; const char* text = choice->itemText(i); ++i) {
    int w = 0, h = 0;
    if (view) {
      PangoLayout* layout = gtk_widget_create_pango_layout(view, text);
      pango_layout_get_pixel_size(layout, &w, &h);
      g_object_unref(layout);
    } else {
      Size size = headlessPeer(choice)->textSize(text);
      w = size.width;
    }
    widest = std::max(widest, w);
    itemHeight = std::max(itemHeight, h);
  }
  int dropDown = dropDownWidth(combo, view);
  if (dropDown <= 0) dropDown = ui::scaleByPpmm(kDropDownWidth);
  // The combo box's height as it shows an item (its parts as the theme draws them).
  int height = 0;
  gtk_widget_get_preferred_height(combo, nullptr, &height);
  if (height <= 0) height = std::max(itemHeight, line) + ui::scaleByPpmm(kItemMargins);
  return {widest + dropDown, height};
}

void MuChoiceGtk::update(MuElement* element, GtkWidget* widget) {
  auto* choice = static_cast<MuChoice*>(element);
  GtkComboBox* combo = GTK_COMBO_BOX(controlOf(widget));
  if (!sameItems(choice, combo)) {
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
    for (int i = 0; choice->itemText(i); ++i)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), choice->itemText(i));
    if (choice->choiceFlags & MuChoice::kAutocomplete) offerItems(choice, combo);
    // GTK keeps the widest item it has measured, also once it is gone: it would ask for more
    // than the layout gives, and get it.
    GtkWidget* view = itemView(GTK_WIDGET(combo));
    if (view && GTK_IS_CELL_VIEW(view)) {
      gtk_cell_view_set_fit_model(GTK_CELL_VIEW(view), FALSE);
      gtk_cell_view_set_fit_model(GTK_CELL_VIEW(view), TRUE);
    }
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
